/*
 * Encodes and decodes base64 in the standard padded alphabet and in the URL-safe unpadded one.
 * Both encoders share `encode`, which sizes the caller's string exactly and then writes into it.
 * The decoders look characters up in 256-entry reverse tables built at compile time from the same
 * alphabets, where -1 marks a character outside the alphabet. The URL decoder is all-or-nothing.
 * The standard decoder keeps the bytes decoded before the first invalid character and reports
 * validity separately.
 */
#include "platform/json/base64.hpp"

#include <array>
#include <cstdint>

namespace talora::json {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte starts at -1, and then each alphabet character gets its index, 0..63.
constexpr std::array<int8_t, 256> make_reverse(const char* alphabet) {
    std::array<int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr auto kReverse = make_reverse(kAlphabet);
constexpr auto kUrlReverse = make_reverse(kUrlAlphabet);

void encode(std::string& out, std::string_view in, const char* alphabet, bool pad) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size();
    size_t start = out.size();
    // The output length is fixed up front. Padded output takes 4 characters per started group of 3
    // bytes, and unpadded output takes ceil(n*4/3); e.g. 5 bytes take 8 padded or 7 unpadded
    // characters.
    out.resize(start + (pad ? (n + 2) / 3 * 4 : (n * 4 + 2) / 3));
    char* o = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form a 24-bit group, which is split into four 6-bit indexes taken from the
        // top.
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One leftover byte yields two characters (its 8 bits plus 4 zero bits), and two leftover
    // bytes yield three; padding then fills the group to four.
    if (n - i == 1) {
        uint32_t v = uint32_t{p[i]} << 16;
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        if (pad) {
            *o++ = '=';
            *o++ = '=';
        }
    } else if (n - i == 2) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        if (pad) *o++ = '=';
    }
}

}  // namespace

void base64_append(std::string& out, std::string_view in) { encode(out, in, kAlphabet, true); }

void base64url_append(std::string& out, std::string_view in) { encode(out, in, kUrlAlphabet, false); }

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    base64url_append(out, bytes);
    return out;
}

// Accumulates 6 bits per character and emits a byte whenever at least 8 bits are held. The 2 or 4
// bits left at the end are dropped without being checked; e.g. 3 characters give 18 bits, which
// make two bytes plus 2 leftover bits. acc keeps only its low 32 bits, which is enough because at
// most 14 bits matter at once.
std::optional<std::string> base64url_decode(std::string_view text) {
    // A lone trailing sextet cannot carry a whole byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int8_t v = kUrlReverse[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

// Groups characters into quanta of 4 sextets, and each full quantum gives 3 bytes. An '=' may end
// a quantum holding 2 or 3 sextets, giving 1 or 2 bytes; after it, only more '=' up to 4 in total
// may follow. On any violation ok turns false, and bytes keeps everything decoded before that
// point.
Base64Decoded base64_decode(std::string_view text) {
    Base64Decoded r;
    r.bytes.reserve(text.size() / 4 * 3);
    uint32_t quantum = 0;
    int have = 0;     // sextets in the current quantum
    int padding = 0;  // '=' seen in the current quantum
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (padding > 0) {
            // Only more padding may follow padding, and only to complete the quantum.
            if (c == '=' && have + padding < 4) {
                ++padding;
                continue;
            }
            r.ok = false;
            break;
        }
        if (c == '=') {
            if (have < 2) {
                r.ok = false;
                break;
            }
            padding = 1;
            // The decoded bytes of a padded quantum are known at once.
            if (have == 2) r.bytes.push_back(static_cast<char>(quantum >> 4));
            else r.bytes.append({static_cast<char>(quantum >> 10), static_cast<char>((quantum >> 2) & 0xff)});
            continue;
        }
        int8_t v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) {
            r.ok = false;
            break;
        }
        quantum = (quantum << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            r.bytes.push_back(static_cast<char>(quantum >> 16));
            r.bytes.push_back(static_cast<char>((quantum >> 8) & 0xff));
            r.bytes.push_back(static_cast<char>(quantum & 0xff));
            quantum = 0;
            have = 0;
        }
    }
    if (r.ok) {
        // Padding must complete the quantum exactly, so "QQ=" fails. A tail that stops mid-quantum
        // without padding also fails, while empty input stays ok.
        if (padding > 0 && have + padding != 4) r.ok = false;
        else if (padding == 0 && have != 0) r.ok = false;  // unpadded tail
    }
    return r;
}

}  // namespace talora::json
