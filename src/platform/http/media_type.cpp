/*
 * Parses a Content-Type style value into a lower-cased type and a list of parameters, with error
 * texts of the form "mime: ...". The text before the first semicolon is the type. The rest is read
 * by consume_param one ";name=value" at a time, with consume_value taking either a token or a
 * quoted string. Parameters whose names contain "*" are gathered per base name and joined
 * afterwards as RFC 2231 extended or continued values, which replace a plain parameter of that
 * name.
 */
#include "platform/http/media_type.hpp"

#include <map>
#include <optional>

#include "platform/http/url.hpp"

namespace talora::http {

namespace {

bool is_tspecial(char c) noexcept {
    switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
        return true;
    default:
        return false;
    }
}

// Printable ASCII other than space and the tspecials, so controls and bytes above 0x7e end a
// token.
bool is_token_char(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !is_tspecial(c);
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_left(std::string_view v) {
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    return v;
}

std::string_view trim(std::string_view v) {
    v = trim_left(v);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return v;
}

std::string to_lower(std::string_view v) {
    std::string out(v);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Returns the longest token prefix and the rest; when there is no token, the rest is the whole of
// v.
std::pair<std::string_view, std::string_view> consume_token(std::string_view v) {
    std::size_t n = 0;
    while (n < v.size() && is_token_char(v[n])) ++n;
    return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string; nothing consumed when neither is there.
std::pair<std::string, std::string_view> consume_value(std::string_view v) {
    if (v.empty()) return {};
    if (v.front() != '"') {
        auto [tok, rest] = consume_token(v);
        return {std::string(tok), rest};
    }
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') return {out, v.substr(i + 1)};
        // An escape of a plain character is a literal backslash, as browsers
        // send Windows paths unescaped.
        if (c == '\\' && i + 1 < v.size() && is_tspecial(v[i + 1])) {
            out.push_back(v[++i]);
            continue;
        }
        // A line break inside the quotes, or a quote that is never closed, gives empty text with v
        // unconsumed, which consume_param treats as failure.
        if (c == '\r' || c == '\n') return {std::string(), v};
        out.push_back(c);
    }
    return {std::string(), v};
}

struct Param {
    std::string name;
    std::string value;
    std::string_view rest;
};

// Requires ';', a token name, '=' and a value, with spaces allowed around each. The name is
// lower-cased and the value kept as written.
std::optional<Param> consume_param(std::string_view v) {
    std::string_view rest = trim_left(v);
    if (rest.empty() || rest.front() != ';') return std::nullopt;
    rest = trim_left(rest.substr(1));
    auto [name, after_name] = consume_token(rest);
    if (name.empty()) return std::nullopt;
    rest = trim_left(after_name);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trim_left(rest.substr(1));
    auto [value, after_value] = consume_value(rest);
    // Nothing consumed means there is no value at all. A quoted "" consumes two bytes, so it is
    // accepted as an empty value.
    if (value.empty() && after_value.data() == rest.data()) return std::nullopt;
    return Param{to_lower(name), std::move(value), after_value};
}

// Accepts a lone token such as "text" as well as "main/sub". Anything after the subtype fails, so
// "text / plain" is refused at the space.
bool valid_type(std::string_view type) {
    auto [main, rest] = consume_token(type);
    if (main.empty()) return false;
    if (rest.empty()) return true;
    if (rest.front() != '/') return false;
    auto [sub, tail] = consume_token(rest.substr(1));
    return !sub.empty() && tail.empty();
}

// charset'language'percent-encoded-text, for utf-8 and us-ascii.
std::optional<std::string> decode_2231(std::string_view v) {
    // For "utf-8'en'abc" the charset is "utf-8", the language "en" is not used, and "abc" goes to
    // unescape_path. Any other charset, a missing quote or empty text gives nothing, and the
    // parameter is then dropped.
    const auto q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    const auto q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    const std::string charset = to_lower(v.substr(0, q1));
    if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
    const std::string_view encoded = v.substr(q2 + 1);
    if (encoded.empty()) return std::nullopt;
    return unescape_path(encoded);
}

}  // namespace

// Compares names exactly. Stored names are lower-case, so the caller must pass a lower-case name.
std::string_view MediaType::param(std::string_view name) const noexcept {
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return {};
}

Result<MediaType> parse_media_type(std::string_view text) {
    const auto semi = text.find(';');
    const std::string_view base = text.substr(0, semi);
    MediaType out;
    // The type is only the text before the first ';', trimmed and lower-cased.
    out.type = to_lower(trim(base));
    if (out.type.empty()) return fail("mime: no media type");
    if (!valid_type(out.type)) return fail("mime: expected token after slash");

    std::map<std::string, std::string> plain;
    // Parameters written with "*": base name -> piece name -> raw value.
    std::map<std::string, std::map<std::string, std::string>> pieces;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : text.substr(semi);
    while (!trim_left(rest).empty()) {
        auto p = consume_param(rest);
        if (!p) {
            // Only a lone ';' left over (spaces around it allowed) ends the loop quietly.
            // Leftovers such as "; x" or "; =1" return the error.
            if (trim(rest) == ";") break;  // a trailing semicolon is tolerated
            return fail("mime: invalid media parameter");
        }
        const auto star = p->name.find('*');
        // Starred names go into the map of their base name, so "title*0" is filed under "title".
        // They are keyed by the full name, which makes the duplicate check apply to each piece.
        auto& into = star == std::string::npos ? plain : pieces[p->name.substr(0, star)];
        // Repeating a name with the same value is allowed; a different value fails.
        if (auto it = into.find(p->name); it != into.end() && it->second != p->value) {
            return fail("mime: duplicate parameter name");
        }
        into[p->name] = p->value;
        rest = p->rest;
    }
    for (auto& [name, piece_map] : pieces) {
        // A single extended "name*" takes precedence over any numbered pieces. If it fails to
        // decode, plain keeps any unstarred value of that name.
        if (auto single = piece_map.find(name + "*"); single != piece_map.end()) {
            if (auto decoded = decode_2231(single->second)) plain[name] = *decoded;
            continue;
        }
        std::string joined;
        bool valid = false;
        // Pieces are read from *0 upwards and stop at the first missing number, so *0 and *2
        // without *1 give only the first piece, and without *0 nothing is taken. Unstarred pieces
        // are appended as written and starred ones decoded: *0* with its charset and language,
        // later ones by unescape_path alone. A piece that fails to decode is skipped.
        for (int n = 0;; ++n) {
            const std::string simple = name + "*" + std::to_string(n);
            if (auto it = piece_map.find(simple); it != piece_map.end()) {
                valid = true;
                joined += it->second;
                continue;
            }
            auto it = piece_map.find(simple + "*");
            if (it == piece_map.end()) break;
            valid = true;
            auto decoded = n == 0 ? decode_2231(it->second) : unescape_path(it->second);
            if (decoded) joined += *decoded;
        }
        // Once any numbered piece was found, the joined text replaces a plain parameter of that
        // name.
        if (valid) plain[name] = std::move(joined);
    }
    // plain is a std::map, so params come out sorted by name, not in the order they were given.
    out.params.assign(plain.begin(), plain.end());
    return out;
}

}  // namespace talora::http
