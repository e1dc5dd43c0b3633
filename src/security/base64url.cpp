/*
 * Encodes bytes as unpadded base64url text and decodes it back. Encoding uses one alphabet string,
 * and decoding uses a compile-time inverse table built from that same string.
 */
#include "security/base64url.hpp"

#include <array>
#include <cstdint>

namespace talora::security {

namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1, which the decoder treats as an error, so '=', '+'
// and '/' are all rejected.
constexpr std::array<int8_t, 256> InversoDelAlfabeto() {
    std::array<int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr auto kInverso = InversoDelAlfabeto();

}  // namespace

void Base64URLAgregar(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // The output length is ceil(4n/3): 1 byte gives 2 characters, 2 bytes give 3, and 3 bytes give
    // 4.
    out.reserve(out.size() + (n * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kAlfabeto[v >> 18]);
        out.push_back(kAlfabeto[(v >> 12) & 63]);
        out.push_back(kAlfabeto[(v >> 6) & 63]);
        out.push_back(kAlfabeto[v & 63]);
    }
    // A one- or two-byte tail emits only the sextets it covers, with no padding.
    if (n - i == 1) {
        const uint32_t v = uint32_t{p[i]} << 16;
        out.push_back(kAlfabeto[v >> 18]);
        out.push_back(kAlfabeto[(v >> 12) & 63]);
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
        out.push_back(kAlfabeto[v >> 18]);
        out.push_back(kAlfabeto[(v >> 12) & 63]);
        out.push_back(kAlfabeto[(v >> 6) & 63]);
    }
}

std::string Base64URL(std::string_view bytes) {
    std::string out;
    Base64URLAgregar(out, bytes);
    return out;
}

std::optional<std::string> DecodificarBase64URL(std::string_view texto) {
    // A lone trailing sextet cannot carry a whole byte.
    if (texto.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(texto.size() / 4 * 3 + 2);
    uint32_t acumulado = 0;
    int bits = 0;
    for (const char c : texto) {
        const int8_t v = kInverso[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Each character adds six bits, and once eight are held the top byte is emitted. Bits
        // already emitted stay in the accumulator and are masked off by & 0xff. Example: "QQ"
        // holds 12 bits, emits one byte and drops the remaining 4.
        acumulado = (acumulado << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acumulado >> bits) & 0xff));
        }
    }
    // Empty text passes the length check and decodes to an empty string.
    return out;
}

}  // namespace talora::security
