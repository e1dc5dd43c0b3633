/*
 * Wraps OpenSSL digests into lower-case hexadecimal and builds from them the obscured file names
 * and the time-based ids.
 */
#include "utils/cifrado.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace talora::utils {

namespace {

// Each byte gives two digits, high nibble first, so 0x3f becomes "3f".
std::string Hexadecimal(const unsigned char* bytes, unsigned int n) {
    static constexpr char cifras[] = "0123456789abcdef";
    std::string out(size_t{n} * 2, '0');
    for (unsigned int i = 0; i < n; ++i) {
        out[2 * i] = cifras[bytes[i] >> 4];
        out[2 * i + 1] = cifras[bytes[i] & 0x0f];
    }
    return out;
}

std::string Resumen(const EVP_MD* algoritmo, std::string_view datos) {
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A failed digest returns the empty string rather than an error.
    if (EVP_Digest(datos.data(), datos.size(), resumen, &n, algoritmo, nullptr) != 1) return {};
    return Hexadecimal(resumen, n);
}

// The name's own rotation: A-L and a-l move 13 places forward, M-Z and m-z
// 13 places back (so M and m leave the alphabet); other characters stay.
char Rotar(char c) {
    // For example, 'A' becomes 'N' and 'M' becomes '@'.
    if ((c >= 'A' && c <= 'L') || (c >= 'a' && c <= 'l')) return static_cast<char>(c + 13);
    if ((c >= 'M' && c <= 'Z') || (c >= 'm' && c <= 'z')) return static_cast<char>(c - 13);
    return c;
}

}  // namespace

std::string GenerarMD5(std::string_view texto) { return Resumen(EVP_md5(), texto); }

std::string GenerarHash256(std::string_view bytes) { return Resumen(EVP_sha256(), bytes); }

std::string GCodeEncrypt(std::string_view nombre) {
    // The suffix comes from the unrotated name and starts at the last dot: "a.tar.gz" keeps ".gz",
    // and a name with no dot keeps nothing.
    const auto punto = nombre.rfind('.');
    const std::string_view sufijo = punto == std::string_view::npos ? std::string_view() : nombre.substr(punto);
    std::string rotado(nombre);
    for (char& c : rotado) c = Rotar(c);
    std::string out = GenerarMD5(rotado);
    out += sufijo;
    return out;
}

std::string UniqueID(std::chrono::system_clock::time_point momento) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(momento.time_since_epoch()).count();
    std::time_t segundos = static_cast<std::time_t>(ns / 1000000000);
    long fraccion = static_cast<long>(ns % 1000000000);
    // Before the epoch, truncating division leaves a negative remainder. Borrowing a second moves
    // it into [0, 1e9), so -1 ns becomes second -1 with fraction 999999999.
    if (fraccion < 0) {
        fraccion += 1000000000;
        --segundos;
    }
    std::tm tm{};
    gmtime_r(&segundos, &tm);
    std::string texto = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The fraction is written with nine digits and its trailing zeros removed, and it is left out
    // when zero: 500000000 ns gives ".5".
    if (fraccion != 0) {
        std::string cifras = fmt::format(".{:09}", fraccion);
        while (cifras.back() == '0') cifras.pop_back();
        texto += cifras;
    }
    texto += " +0000 UTC";
    return GenerarMD5(texto);
}

}  // namespace talora::utils
