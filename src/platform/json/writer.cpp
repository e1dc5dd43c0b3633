/*
 * Serialises strings, numbers and nlohmann JSON trees into an output string. append_generic walks
 * a tree recursively, dispatching on the value type to the string, integer and floating writers,
 * and writes binary values as base64. The append_value and to_text overloads only pick which tree
 * type to instantiate it for. append_string escapes as it scans, copying runs of unchanged bytes
 * in one append. append_floating chooses fixed or scientific notation and then shortens the
 * exponent.
 */
#include "platform/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/base64.hpp"

namespace talora::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are.
constexpr bool plain_ascii(unsigned char c) {
    // Control characters below 0x20 and the five listed specials fall through to the escaping path
    // of append_string.
    return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8_length(std::string_view s, size_t i, uint32_t& cp) {
    // cp is set only for a valid sequence. Lead bytes C0, C1 and F5 to FF, and any stray
    // continuation byte, fall through to the final return 0.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // cont checks the bound first, so a sequence cut off by the end of s counts as invalid instead
    // of being read past the end.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return 0;
        cp = ((b0 & 0x1Fu) << 6) | at(1);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        cp = ((b0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
        // Rejects overlong three-byte forms and the surrogate range D800 to DFFF.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        cp = ((b0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        // Rejects overlong four-byte forms and values above the last Unicode code point.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

template <class J>
void append_generic(std::string& out, const J& v) {
    // Members come out in the tree's own iteration order: sorted names for Value, and insertion
    // order for OrderedValue.
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        // A discarded value is written as null, like a real null, so every tree yields JSON text.
        case nlohmann::json::value_t::discarded:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            append_int(out, v.template get<int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            append_uint(out, v.template get<uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            append_double(out, v.template get<double>());
            return;
        case nlohmann::json::value_t::string:
            append_string(out, v.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::binary: {
            // Byte strings are written as standard base64.
            const auto& bin = v.get_binary();
            out.push_back('"');
            base64_append(out, std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
            out.push_back('"');
            return;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append_generic(out, e);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, it.key());
                out.push_back(':');
                append_generic(out, it.value());
            }
            out.push_back('}');
            return;
        }
    }
}

template <class F>
void append_floating(std::string& out, F v) {
    if (!std::isfinite(v)) {
        // JSON has no spelling for these; null keeps the text valid.
        out += "null";
        return;
    }
    char buf[64];
    const F a = std::fabs(v);
    // to_chars without a precision gives the shortest text that reads back to v. Scientific
    // notation is used below 1e-6 and from 1e21 up, and zero always stays fixed.
    const bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
    auto r = exponent ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    size_t n = static_cast<size_t>(r.ptr - buf);
    // e-07 is written e-7; positive exponents keep their two digits.
    if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
        buf[n - 2] = buf[n - 1];
        --n;
    }
    out.append(buf, n);
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    // start marks the first byte not yet copied to out; bytes that need no change are skipped here
    // and later copied as one run.
    size_t start = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (plain_ascii(c)) {
                ++i;
                continue;
            }
            out.append(s.data() + start, i - start);
            out.push_back('\\');
            switch (c) {
                case '\\': out.push_back('\\'); break;
                case '"': out.push_back('"'); break;
                case '\b': out.push_back('b'); break;
                case '\f': out.push_back('f'); break;
                case '\n': out.push_back('n'); break;
                case '\r': out.push_back('r'); break;
                case '\t': out.push_back('t'); break;
                default:
                    out += "u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
            }
            start = ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t len = utf8_length(s, i, cp);
        // An invalid byte becomes one U+FFFD and scanning resumes at the next byte, so a broken
        // sequence can yield one replacement per byte.
        if (len == 0) {
            out.append(s.data() + start, i - start);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) {
            out.append(s.data() + start, i - start);
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            i += len;
            start = i;
            continue;
        }
        i += len;
    }
    // Flushes the last unchanged run; an empty input yields "".
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

void append_int(std::string& out, int64_t v) {
    // 24 bytes hold the 20 characters of the longest 64-bit value, with room to spare.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_double(std::string& out, double v) { append_floating(out, v); }
void append_float(std::string& out, float v) { append_floating(out, v); }

void append_value(std::string& out, const Value& v) { append_generic(out, v); }
void append_value(std::string& out, const OrderedValue& v) { append_generic(out, v); }

std::string to_text(const Value& v) {
    std::string out;
    append_value(out, v);
    return out;
}

std::string to_text(const OrderedValue& v) {
    std::string out;
    append_value(out, v);
    return out;
}

}  // namespace talora::json
