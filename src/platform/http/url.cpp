/*
 * Percent-escape decoding and encoding for URL paths and queries, lexical path cleaning, and
 * parsing of query strings into an ordered list of name/value pairs. One `unescape` routine serves
 * both the path and the query forms, which differ only in how '+' is treated. `parse_query` splits
 * the query on '&', runs `unescape_query` on the key and the value of each pair, and appends the
 * results to a `Values`. `Values` keeps duplicates in arrival order, so `get` finds the first
 * value of a name and `all` finds every value. The functions keep no state apart from the `Values`
 * passed in.
 */
#include "platform/http/url.hpp"

namespace talora::http {

namespace {

// Maps a hex digit of either case to 0..15; -1 marks any other character, so the caller can reject
// the escape.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds a new string byte by byte, and a '%' consumes the next two characters as one byte, e.g.
// "a%2Fb" gives "a/b". A malformed escape makes the whole result nullopt, not a partial string.
// Decoded bytes are not examined again, so "%2B" yields a literal '+' even in query mode.
std::optional<std::string> unescape(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both text[i+1] and text[i+2] must exist; for a trailing "%4", i+2 equals the size
            // and the escape is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // The loop's own increment then steps past the second hex digit.
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Letters, digits, the unreserved marks and the listed sub-delimiters stay literal, and '/' stays
// so segments keep their separators; '%', '?', '#' and space fall to the default case and are
// escaped.
bool keep_in_path(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::string> unescape_path(std::string_view text) { return unescape(text, false); }

std::optional<std::string> unescape_query(std::string_view text) { return unescape(text, true); }

// Each byte that is not kept becomes '%' plus uppercase hex digits for its high and low nibble,
// e.g. a space (0x20) becomes "%20". Reading the bytes as unsigned keeps both kHex indexes within
// 0..15.
std::string escape_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (keep_in_path(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Makes one left-to-right pass that writes into out: runs of slashes collapse, "." elements are
// dropped, and ".." removes the last written element or, in a relative path with nothing left to
// remove, is kept. Example "a/../../b": "a" is written, the first ".." removes it, the second is
// kept, and "b" is then added after it, giving "../b".
std::string clean_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::string out;
    out.reserve(path.size());
    if (rooted) out.push_back('/');
    // `floor` is where ".." may no longer back up to.
    const std::size_t floor = out.size();
    // Marks the end of the leading run of kept ".." elements, so a later ".." never removes one of
    // them.
    std::size_t dotdot = floor;
    std::size_t i = rooted ? 1 : 0;
    const std::size_t n = path.size();
    while (i < n) {
        if (path[i] == '/') {
            ++i;
        } else if (path[i] == '.' && (i + 1 == n || path[i + 1] == '/')) {
            ++i;
        } else if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || path[i + 2] == '/')) {
            i += 2;
            // An element beyond the floor or the kept ".." run remains, so the path is cut back to
            // the slash before it. For example, "/a/b" becomes "/a", and "/a" becomes "/".
            if (out.size() > dotdot) {
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            // A separator goes before each new element, except right after the root slash or at
            // the very start.
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
            while (i < n && path[i] != '/') out.push_back(path[i++]);
        }
    }
    // A relative path whose elements all cancel out, such as "a/..", ends here empty and becomes
    // ".".
    if (out.empty()) return ".";
    return out;
}

// Scans entries_ in insertion order and returns the first match. The result is an empty view both
// for a missing name and for an empty value, and `has` tells the two apart. The view points into
// entries_.
std::string_view Values::get(std::string_view name) const noexcept {
    for (const auto& [k, v] : entries_) {
        if (k == name) return v;
    }
    return {};
}

bool Values::has(std::string_view name) const noexcept {
    for (const auto& e : entries_) {
        if (e.first == name) return true;
    }
    return false;
}

// Collects every value of the name in arrival order; the vector is empty when there are none.
std::vector<std::string_view> Values::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : entries_) {
        if (k == name) out.emplace_back(v);
    }
    return out;
}

// Bad pairs are skipped rather than stopping the loop, so later good pairs are still added. A pair
// without '=' gets an empty value, e.g. "a&b=2" adds ("a","") and ("b","2"). Empty pieces from
// "&&" are skipped without an error.
Status parse_query(std::string_view query, Values& into) {
    Status first_error;
    while (!query.empty()) {
        std::string_view pair;
        const auto amp = query.find('&');
        if (amp == std::string_view::npos) {
            pair = query;
            query = {};
        } else {
            pair = query.substr(0, amp);
            query.remove_prefix(amp + 1);
        }
        // A ';' anywhere in the pair, even inside the value, rejects the whole pair.
        if (pair.find(';') != std::string_view::npos) {
            if (!first_error) first_error = Error{"invalid semicolon separator in query"};
            continue;
        }
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        const std::string_view raw_key = pair.substr(0, eq);
        const std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        auto key = unescape_query(raw_key);
        // The value is unescaped only once the key has been decoded successfully.
        auto value = key ? unescape_query(raw_value) : std::nullopt;
        if (!key || !value) {
            if (!first_error) first_error = Error{"invalid URL escape in query"};
            continue;
        }
        into.add(std::move(*key), std::move(*value));
    }
    return first_error;
}

}  // namespace talora::http
