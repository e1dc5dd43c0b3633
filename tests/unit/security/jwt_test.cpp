/*
 * Checks token issuance: Expiracion turns a start time and a lifetime into whole Unix seconds, and
 * GenerarJWT, WGenerarJWT and GenerarJWTDinamico each build a three-part base64url token whose
 * payload is {"Usuario": record, "exp": seconds, "iss": issuer}, signed with RS256 over the first
 * two parts. LlavesDelServidor must run before signing so the process's key pair exists, and
 * LlavesAjenas supplies a second pair that must not verify the signature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "llaves_prueba.hpp"
#include "platform/json/json.hpp"
#include "security/jwt.hpp"

namespace json = talora::json;
namespace sec = talora::security;
using namespace std::chrono_literals;

namespace {

// Now in whole seconds, the resolution of exp, so an expiry can be bounded by the seconds before
// and after issuance.
int64_t SegundosAhora() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

sec::Usuario UsuarioDePrueba() {
    sec::Usuario u;
    u.ID = "u1";
    u.Nombre = "Ana";
    u.Login = "ana";
    u.Sistema = "nomina";
    u.FechaCreacion = json::Time::from_unix(1700000000);
    return u;
}

}  // namespace

TEST(Expiracion, WholeSecondsWithTheFractionDropped) {
    // 2024-03-05 10:00:00.7 UTC plus eight hours is 18:00:00 of that day.
    const auto diez = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 10h + 700ms;
    const auto dieciocho = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 18h;
    EXPECT_EQ(sec::Expiracion(diez, 8h), dieciocho.time_since_epoch() / 1s);
    // 10:00:00.7 plus 299 ms is 10:00:00.999, floored to 10:00:00; plus 300 ms reaches 10:00:01
    // exactly.
    EXPECT_EQ(sec::Expiracion(diez, 299ms), dieciocho.time_since_epoch() / 1s - 8 * 3600);
    EXPECT_EQ(sec::Expiracion(diez, 300ms), dieciocho.time_since_epoch() / 1s - 8 * 3600 + 1);
}

TEST(GenerarJWT, CompactFormWithTheUserRecordFirst) {
    LlavesDelServidor();
    const auto u = UsuarioDePrueba();
    const int64_t antes = SegundosAhora();
    const std::string token = sec::GenerarJWT(8h, u);
    const int64_t despues = SegundosAhora();

    // Two dots give header, payload and signature, all in the unpadded base64url alphabet.
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);
    EXPECT_EQ(ParteDecodificada(token, 0), R"({"alg":"RS256","typ":"JWT"})");
    EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9");

    const std::string contenido = ParteDecodificada(token, 1);
    // The payload opens with the user record exactly as json::encode writes it, then exp, and
    // never carries clave.
    const std::string prefijo = R"({"Usuario":)" + json::encode(u) + R"(,"exp":)";
    ASSERT_EQ(contenido.substr(0, prefijo.size()), prefijo);
    EXPECT_EQ(contenido.find(R"("clave")"), std::string::npos);
    const size_t coma = contenido.find(',', prefijo.size());
    const int64_t exp = std::stoll(contenido.substr(prefijo.size(), coma - prefijo.size()));
    // With 8h the expiry lies between 28800 s after the second before issuance and 28800 s after
    // the second after it.
    EXPECT_GE(exp, antes + 8 * 3600);
    EXPECT_LE(exp, despues + 8 * 3600);
    EXPECT_EQ(contenido.substr(coma), R"(,"iss":"Quenlor Technologies"})");

    // RSA-4096: a 512-byte signature over the first two parts.
    const auto firma = talora::json::base64url_decode(token.substr(token.rfind('.') + 1));
    ASSERT_TRUE(firma.has_value());
    EXPECT_EQ(firma->size(), 512u);
    EXPECT_TRUE(LlavesDelServidor().VerificarRS256(token.substr(0, token.rfind('.')), *firma));
    EXPECT_FALSE(LlavesAjenas().VerificarRS256(token.substr(0, token.rfind('.')), *firma));
}

// RS256 signing is deterministic, so one user in one second yields one token; if the clock ticks
// between the two calls the pair is retried, up to five times.
TEST(GenerarJWT, SameUserInTheSameSecondGivesTheSameToken) {
    LlavesDelServidor();
    const auto u = UsuarioDePrueba();
    for (int intento = 0; intento < 5; ++intento) {
        const int64_t antes = SegundosAhora();
        const std::string a = sec::GenerarJWT(8h, u);
        const std::string b = sec::GenerarJWT(8h, u);
        if (SegundosAhora() != antes) continue;  // the clock ticked in between
        EXPECT_EQ(a, b);
        return;
    }
    FAIL() << "no two tokens issued within one second";
}

TEST(WGenerarJWT, CarriesTheWebUserRecord) {
    LlavesDelServidor();
    sec::WUsuario w;
    w.Cedula = "123";
    w.Componente = "EJ";
    const std::string contenido = ParteDecodificada(sec::WGenerarJWT(8h, w), 1);
    const std::string prefijo = R"({"Usuario":)" + json::encode(w) + R"(,"exp":)";
    EXPECT_TRUE(contenido.starts_with(prefijo)) << contenido;
    EXPECT_NE(contenido.find(R"(,"iss":"Quenlor Technologies"})"), std::string::npos);
}

TEST(GenerarJWTDinamico, CarriesTheValueUnchanged) {
    LlavesDelServidor();
    json::Value filas = json::Value::array();
    // Object keys come out sorted (id, nota, usuario) with < and > escaped, and the issuer differs
    // from that of user tokens.
    filas.push_back(json::Value{{"usuario", "ana"}, {"id", 7}, {"nota", "<b>"}});
    const std::string token = sec::GenerarJWTDinamico(filas, 8h);
    const std::string contenido = ParteDecodificada(token, 1);
    EXPECT_TRUE(contenido.starts_with(R"({"Usuario":[{"id":7,"nota":"\u003cb\u003e","usuario":"ana"}],"exp":)"))
        << contenido;
    EXPECT_NE(contenido.find(R"(,"iss":"Quenlor Technologies Dynamic"})"), std::string::npos);

    // A value already written as JSON goes in as it is.
    const std::string crudo = ParteDecodificada(sec::GenerarJWTDinamico(json::Raw{R"({"z":1,"a":2})"}, 8h), 1);
    EXPECT_TRUE(crudo.starts_with(R"({"Usuario":{"z":1,"a":2},"exp":)")) << crudo;
}

TEST(FirmarCompacto, AnEmptyPairSignsNothing) {
    // An empty ParDeLlaves has nothing to sign with, so FirmarCompacto returns an error with a
    // message and verifying with it fails.
    const auto token = sec::FirmarCompacto(sec::EncabezadoJWT, "{}", sec::ParDeLlaves{});
    ASSERT_FALSE(token.has_value());
    EXPECT_FALSE(token.error().message.empty());
    EXPECT_FALSE(sec::ParDeLlaves{}.VerificarRS256("a", std::string(512, 'x')));
}
