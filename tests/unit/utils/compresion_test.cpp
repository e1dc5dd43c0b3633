#include <gtest/gtest.h>

#include <string>

#include "platform/json/base64.hpp"
#include "utils/compresion.hpp"

namespace json = talora::json;
using talora::utils::Comprimir_zip;
using talora::utils::Descomprimir_zip;

namespace {

std::string Texto(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>("abcdefghij áé\n"[i * 7 % 15]));
    return s;
}

}  // namespace

TEST(Compresion, IdaYVuelta) {
    for (const std::string& original : {std::string(), std::string("hola"), Texto(100000), std::string("\0\xff\x01", 3)}) {
        const std::string empaquetado = Comprimir_zip(original);
        EXPECT_EQ(empaquetado.size() % 4, 0u);  // padded base64
        const std::string gzip = json::base64_decode(empaquetado).bytes;
        ASSERT_GE(gzip.size(), 18u);
        EXPECT_EQ(static_cast<unsigned char>(gzip[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(gzip[1]), 0x8b);
        EXPECT_EQ(Descomprimir_zip(empaquetado), original);
    }
}

TEST(Compresion, MiembrosConcatenados) {
    const std::string a = json::base64_decode(Comprimir_zip("uno ")).bytes;
    const std::string b = json::base64_decode(Comprimir_zip("dos")).bytes;
    EXPECT_EQ(Descomprimir_zip(json::base64_encode(a + b)), "uno dos");
}

TEST(Compresion, EntradaDanada) {
    const std::string original = Texto(200000);
    const std::string gzip = json::base64_decode(Comprimir_zip(original)).bytes;

    // Not base64 after some point: what was decoded before is unpacked.
    const std::string b64 = json::base64_encode(gzip);
    const std::string cortado = Descomprimir_zip(b64.substr(0, b64.size() / 2) + "*" + b64.substr(b64.size() / 2));
    EXPECT_FALSE(cortado.empty());
    EXPECT_LT(cortado.size(), original.size());
    EXPECT_EQ(cortado, original.substr(0, cortado.size()));

    // No gzip header at all.
    EXPECT_EQ(Descomprimir_zip(json::base64_encode("esto no es gzip, sino texto")), "");
    EXPECT_EQ(Descomprimir_zip(""), "");
    EXPECT_EQ(Descomprimir_zip("!!!"), "");

    // A stream cut short: what was inflated before the cut is kept.
    const std::string truncado = Descomprimir_zip(json::base64_encode(gzip.substr(0, gzip.size() / 2)));
    EXPECT_FALSE(truncado.empty());
    EXPECT_LT(truncado.size(), original.size());
    EXPECT_EQ(truncado, original.substr(0, truncado.size()));

    // A second member without a valid header: the first one is kept.
    const std::string primero = json::base64_decode(Comprimir_zip("primero")).bytes;
    EXPECT_EQ(Descomprimir_zip(json::base64_encode(primero + "basura")), "primero");

    // Bytes garbled in the middle: no failure, and the start is intact.
    std::string roto = gzip;
    for (size_t i = roto.size() / 2; i < roto.size() / 2 + 16; ++i) roto[i] = static_cast<char>(~roto[i]);
    const std::string parcial = Descomprimir_zip(json::base64_encode(roto));
    EXPECT_EQ(parcial.substr(0, 100), original.substr(0, 100));

    // A wrong checksum at the end still gives all the data.
    std::string suma = gzip;
    suma[suma.size() - 5] ^= 0x55;
    EXPECT_EQ(Descomprimir_zip(json::base64_encode(suma)), original);
}
