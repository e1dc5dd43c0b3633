#include "waf/injection.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>

namespace talora::waf {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there
// does not start one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

// Every byte that is not part of well-formed UTF-8 counts as one character
// (U+FFFD), so a wildcard also steps over raw bytes. Returns false, without
// copying, when the text is already well-formed.
bool replace_invalid_utf8(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = utf8_sequence(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return false;
    out.assign(text.substr(0, i));
    while (i < text.size()) {
        const std::size_t n = utf8_sequence(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return true;
}

RE2::Options rule_options() {
    RE2::Options options;
    options.set_log_errors(false);  // a rule that does not compile is expected
    return options;
}

}  // namespace

struct PatternList::Compiled {
    // One per rule, null where the expression does not compile.
    std::vector<std::unique_ptr<RE2>> rules;
    // All compiling rules at once; finds every matching rule in one pass.
    std::unique_ptr<RE2::Set> set;
    // Rule index of each member of the set.
    std::vector<std::size_t> set_rule;
};

PatternList::PatternList(std::vector<InjectionPattern> rules)
    : rules_(std::move(rules)), compiled_(std::make_unique<Compiled>()) {
    const RE2::Options options = rule_options();
    auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    bool set_usable = true;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        auto re = std::make_unique<RE2>(rules_[i].Expression, options);
        if (!re->ok()) {
            compiled_->rules.push_back(nullptr);
            continue;
        }
        compiled_->rules.push_back(std::move(re));
        set_usable = set_usable && set->Add(rules_[i].Expression, nullptr) >= 0;
        compiled_->set_rule.push_back(i);
    }
    // Without a usable set the rules are tested one by one.
    if (set_usable && set->Compile()) compiled_->set = std::move(set);
}

PatternList::~PatternList() = default;

std::optional<std::size_t> PatternList::first_match(std::string_view raw) const {
    std::string repaired;
    const std::string_view text = replace_invalid_utf8(raw, repaired) ? repaired : raw;
    const re2::StringPiece piece(text.data(), text.size());

    if (compiled_->set) {
        std::vector<int> hits;
        RE2::Set::ErrorInfo info{};
        if (compiled_->set->Match(piece, &hits, &info)) {
            const int first = *std::min_element(hits.begin(), hits.end());
            return compiled_->set_rule[static_cast<std::size_t>(first)];
        }
        if (info.kind == RE2::Set::kNoError) return std::nullopt;
        // The set ran out of memory: fall through to the rules one by one.
    }
    for (std::size_t i = 0; i < compiled_->rules.size(); ++i) {
        const auto& re = compiled_->rules[i];
        if (re && RE2::PartialMatch(piece, *re)) return i;
    }
    return std::nullopt;
}

Status Detect::Injection(std::string_view text, const PatternList& patterns) const {
    const auto hit = patterns.first_match(text);
    if (!hit) return std::nullopt;
    return Error{"Inyeccion detectada bajo patron " + patterns.rules()[*hit].Code};
}

}  // namespace talora::waf
