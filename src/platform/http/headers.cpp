/*
 * Implements the header list declared in headers.hpp. Names are put in canonical form once, when a
 * field is stored. Every lookup scans the fields in order and compares names without regard to
 * case, so fields of the same name stay where they were added: values() sees all of them and get()
 * returns the earliest.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

namespace talora::http {

namespace {

// The token bytes of HTTP field names are ASCII letters, digits and these fifteen symbols;
// controls, space, separators and every byte above 0x7f are refused.
bool is_token_byte(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

unsigned char lower(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

std::string canonical_header_key(std::string_view name) {
    std::string out(name);
    for (unsigned char c : name) {
        // A single non-token byte, such as a space or a colon, leaves the whole name exactly as
        // given rather than partly rewritten.
        if (!is_token_byte(c)) return out;
    }
    // upper says whether the next letter starts a word. It is true at the start and right after a
    // dash, so "content-TYPE" becomes "Content-Type". Any other byte, a digit included, clears it,
    // so "x1y" becomes "X1y".
    bool upper = true;
    for (char& ch : out) {
        auto c = static_cast<unsigned char>(ch);
        if (upper && c >= 'a' && c <= 'z') {
            c -= 32;
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c += 32;
        }
        ch = static_cast<char>(c);
        upper = c == '-';
    }
    return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

void Headers::set(std::string_view name, std::string_view value) {
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return equal_ignore_case(f.name, name); });
    if (first == fields_.end()) {
        fields_.push_back({canonical_header_key(name), std::string(value)});
        return;
    }
    // The first match keeps its position and its stored name and only its value changes; later
    // fields of that name are then removed, so get() afterwards returns this value.
    first->value.assign(value);
    auto rest = std::remove_if(std::next(first), fields_.end(),
                               [&](const Field& f) { return equal_ignore_case(f.name, name); });
    fields_.erase(rest, fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
    // Nothing is merged, so the name may now appear several times, and values() returns them in
    // the order they were added.
    fields_.push_back({canonical_header_key(name), std::string(value)});
}

void Headers::del(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equal_ignore_case(f.name, name); });
}

// An empty view stands for both a missing field and an empty value; has() tells them apart. The
// view points into the stored field, so any later change to the list may leave it dangling.
std::string_view Headers::get(std::string_view name) const noexcept {
    for (const auto& f : fields_) {
        if (equal_ignore_case(f.name, name)) return f.value;
    }
    return {};
}

bool Headers::has(std::string_view name) const noexcept {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& f) { return equal_ignore_case(f.name, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) {
        if (equal_ignore_case(f.name, name)) out.emplace_back(f.value);
    }
    return out;
}

}  // namespace talora::http
