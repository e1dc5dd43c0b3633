#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <chrono>
#include <string>
#include <vector>

#include "llaves_prueba.hpp"
#include "platform/json/json.hpp"
#include "security/jwt.hpp"
#include "security/verificacion.hpp"

namespace json = talora::json;
namespace sec = talora::security;
using sec::Falla;
using sec::Fallas;
using sec::ModoDeToken;
using namespace std::chrono_literals;

namespace {

int64_t Ahora() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

std::string B64(std::string_view s) { return talora::json::base64url_encode(s); }

// A token over the given header and payload texts, signed by `llaves`.
std::string Firmado(std::string_view encabezado, std::string_view contenido,
                    const sec::ParDeLlaves& llaves = LlavesDelServidor()) {
    return sec::FirmarCompacto(encabezado, contenido, llaves).value();
}

// Header and payload as given, with a signature part of our choosing.
std::string ConFirma(std::string_view encabezado, std::string_view contenido, std::string_view firma) {
    return B64(encabezado) + "." + B64(contenido) + "." + std::string(firma);
}

std::string Contenido(int64_t exp, std::string_view extra = "") {
    return R"({"Usuario":{"usuario":"ana","nombre":"Ana"},"exp":)" + std::to_string(exp) + std::string(extra) +
           R"(,"iss":"Quenlor Technologies"})";
}

std::string PEMPublica() {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, const_cast<EVP_PKEY*>(LlavesDelServidor().Publica()));
    char* datos = nullptr;
    const long n = BIO_get_mem_data(bio, &datos);
    std::string pem(datos, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

// HS256 keyed with `secreto`, the classic confusion of an RSA public key for an HMAC secret.
std::string HS256(std::string_view contenido, std::string_view secreto) {
    const std::string firmado = B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(contenido);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    HMAC(EVP_sha256(), secreto.data(), static_cast<int>(secreto.size()),
         reinterpret_cast<const unsigned char*>(firmado.data()), firmado.size(), mac, &largo);
    return firmado + "." + B64(std::string(reinterpret_cast<char*>(mac), largo));
}

// The stranger's public key as a JWK, for a header that offers it.
std::string JWKAjena() {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(LlavesAjenas().Publica(), "n", &n);
    EVP_PKEY_get_bn_param(LlavesAjenas().Publica(), "e", &e);
    auto bytes = [](const BIGNUM* b) {
        std::string s(static_cast<size_t>(BN_num_bytes(b)), '\0');
        BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
        return B64(s);
    };
    std::string jwk = R"({"kty":"RSA","n":")" + bytes(n) + R"(","e":")" + bytes(e) + R"("})";
    BN_free(n);
    BN_free(e);
    return jwk;
}

struct Caso {
    std::string nombre;
    std::string token;
    Fallas usuario;   // kinds found in user mode
    Fallas dinamico;  // kinds found in dynamic mode
};

}  // namespace

TEST(VerificarToken, IssuedTokenPassesAndHandsOnTheUser) {
    sec::Usuario u;
    u.ID = "u1";
    u.Nombre = "Ana";
    u.Login = "ana";
    u.Estatus = 1;
    u.FechaCreacion = json::Time::from_unix(1700000000, 250000000);
    u.FirmaDigital.Vigencia = 30;
    u.Aplicacion.emplace_back().Rol.Menu.emplace_back().Descripcion = "m";
    LlavesDelServidor();
    const auto r = sec::VerificarToken(sec::GenerarJWT(8h, u), ModoDeToken::Usuario);
    EXPECT_TRUE(r.fallas.Ninguna());
    EXPECT_EQ(json::encode(r.Usuario), json::encode(u));
    EXPECT_TRUE(sec::VerificarToken(sec::GenerarJWT(8h, u), ModoDeToken::Dinamico).fallas.Ninguna());
}

TEST(VerificarToken, WebUserTokenPassesAsUserWithTheSharedMembers) {
    sec::WUsuario w;
    w.ID = "w1";
    w.Cedula = "123";
    w.Nombre = "Luis";
    w.Apellido = "Paz";
    w.Login = "luis";
    w.Componente = "EJ";
    w.Estatus = 2;
    w.Telefono = "555";
    w.Rol.Nombre = "web";
    w.Causante.emplace_back().Cedula = "9";
    w.FirmaDigital.Nivel = 3;
    w.Titular = true;
    LlavesDelServidor();
    const auto r = sec::VerificarToken(sec::WGenerarJWT(8h, w), ModoDeToken::Usuario);
    ASSERT_TRUE(r.fallas.Ninguna());
    EXPECT_EQ(r.Usuario.ID, "w1");
    EXPECT_EQ(r.Usuario.Cedula, "123");
    EXPECT_EQ(r.Usuario.Nombre, "Luis");
    EXPECT_EQ(r.Usuario.Login, "luis");
    EXPECT_EQ(r.Usuario.Estatus, 2);
    EXPECT_EQ(r.Usuario.Telefono, "555");
    EXPECT_EQ(r.Usuario.FirmaDigital.Nivel, 3);
    EXPECT_TRUE(r.Usuario.Aplicacion.empty());
}

TEST(VerificarToken, FailureKindsOfEachForm) {
    const int64_t ahora = Ahora();
    const std::string rs256 = R"({"alg":"RS256","typ":"JWT"})";
    const std::string valido = Contenido(ahora + 3600);
    const std::string vencido = Contenido(ahora - 10);
    const std::string firmado = Firmado(rs256, valido);
    const std::string cabeza = firmado.substr(0, firmado.rfind('.') + 1);
    const std::string pem = PEMPublica();
    ASSERT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));

    const Fallas ninguna;
    const Fallas mal{Falla::Malformado};
    const Fallas inverificable{Falla::Inverificable};
    const Fallas firma{Falla::FirmaInvalida};
    const Fallas expirado{Falla::Expirado};

    const std::vector<Caso> casos = {
        {"valido", firmado, ninguna, ninguna},
        {"exp ahora mismo", Firmado(rs256, Contenido(ahora)), expirado, expirado},
        {"exp vencido", Firmado(rs256, vencido), expirado, expirado},
        {"sin exp", Firmado(rs256, R"({"Usuario":{}})"), ninguna, ninguna},
        {"exp negativo", Firmado(rs256, Contenido(-5)), expirado, expirado},
        {"iat pasado", Firmado(rs256, Contenido(ahora + 3600, R"(,"iat":1)")), ninguna, ninguna},
        {"iat futuro", Firmado(rs256, Contenido(ahora + 3600, ",\"iat\":" + std::to_string(ahora + 600))),
         {Falla::EmitidoEnElFuturo}, {Falla::EmitidoEnElFuturo}},
        {"nbf futuro", Firmado(rs256, Contenido(ahora + 3600, ",\"nbf\":" + std::to_string(ahora + 600))),
         {Falla::AunNoValido}, {Falla::AunNoValido}},
        {"vencido e iat futuro", Firmado(rs256, Contenido(ahora - 10, ",\"iat\":" + std::to_string(ahora + 600))),
         {Falla::Expirado, Falla::EmitidoEnElFuturo}, {Falla::Expirado, Falla::EmitidoEnElFuturo}},
        // Signed by another process's key, as before a restart.
        {"otra llave", Firmado(rs256, valido, LlavesAjenas()), firma, firma},
        {"otra llave y vencido", Firmado(rs256, vencido, LlavesAjenas()), {Falla::Expirado, Falla::FirmaInvalida},
         {Falla::Expirado, Falla::FirmaInvalida}},
        {"firma alterada", cabeza + firmado.substr(firmado.rfind('.') + 1, 10) + std::string(673, 'A'), firma, firma},
        {"firma vacia", cabeza, firma, firma},
        {"firma no base64url", cabeza + "***", firma, firma},
        {"firma con relleno", firmado + "=", firma, firma},
        {"firma estandar base64", cabeza + json::base64_encode(talora::json::base64url_decode(firmado.substr(firmado.rfind('.') + 1)).value()),
         firma, firma},
        // alg "none" is a JWS algorithm and fails the signature; other spellings are not JWS names.
        {"none", ConFirma(R"({"alg":"none","typ":"JWT"})", valido, ""), firma, firma},
        {"none vencido", ConFirma(R"({"alg":"none"})", vencido, ""), {Falla::Expirado, Falla::FirmaInvalida},
         {Falla::Expirado, Falla::FirmaInvalida}},
        {"NONE", ConFirma(R"({"alg":"NONE","typ":"JWT"})", valido, ""), inverificable, inverificable},
        {"nOnE", ConFirma(R"({"alg":"nOnE","typ":"JWT"})", valido, ""), inverificable, inverificable},
        {"none con firma del servidor", ConFirma(R"({"alg":"none"})", valido, firmado.substr(firmado.rfind('.') + 1)),
         firma, firma},
        {"HS256 con el PEM", HS256(valido, pem), firma, firma},
        {"HS256 con el PEM sin salto final", HS256(valido, pem.substr(0, pem.size() - 1)), firma, firma},
        {"RS384 sobre firma RS256 del servidor",
         ConFirma(R"({"alg":"RS384","typ":"JWT"})", valido, firmado.substr(firmado.rfind('.') + 1)), firma, firma},
        {"jwk ajena", Firmado(R"({"alg":"RS256","typ":"JWT","jwk":)" + JWKAjena() + "}", valido, LlavesAjenas()), firma,
         firma},
        {"kid", Firmado(R"({"alg":"RS256","kid":"../../../dev/null"})", valido, LlavesAjenas()), firma, firma},
        {"jku y x5u", Firmado(R"({"alg":"RS256","jku":"http://a/k","x5u":"http://a/c"})", valido, LlavesAjenas()),
         firma, firma},
        {"alg ausente", Firmado(R"({"typ":"JWT"})", valido), inverificable, inverificable},
        {"alg no texto", Firmado(R"({"alg":256})", valido), inverificable, inverificable},
        {"alg desconocido", Firmado(R"({"alg":"RS257"})", valido), inverificable, inverificable},
        {"ALG en mayusculas", Firmado(R"({"ALG":"RS256"})", valido), inverificable, inverificable},
        {"dos partes", cabeza.substr(0, cabeza.size() - 1), mal, mal},
        {"cuatro partes", firmado + ".x", mal, mal},
        {"vacio", "", mal, mal},
        {"puntos", "..", mal, mal},
        {"encabezado con relleno", B64(rs256) + "=." + B64(valido) + ".x", mal, mal},
        {"encabezado base64 estandar", json::base64_encode(R"({"alg":"RS256","x":"??>"})") + "." + B64(valido) + ".x", mal,
         mal},
        {"encabezado no JSON", ConFirma("RS256", valido, "x"), mal, mal},
        {"encabezado lista", ConFirma(R"(["RS256"])", valido, "x"), mal, mal},
        {"encabezado null", ConFirma("null", valido, "x"), mal, mal},
        {"contenido lista", Firmado(rs256, "[1]"), mal, mal},
        {"contenido texto", Firmado(rs256, R"("x")"), mal, mal},
        {"contenido null", Firmado(rs256, "null"), mal, mal},
        {"contenido con basura", Firmado(rs256, valido + "x"), mal, mal},
        {"contenido no base64url", cabeza.substr(0, cabeza.find('.') + 1) + "e30!" + ".x", mal, mal},
        {"exp texto", Firmado(rs256, R"({"Usuario":{},"exp":"1"})"), mal, mal},
        {"exp con decimales", Firmado(rs256, R"({"Usuario":{},"exp":1.5e12})"), mal, mal},
        {"aud lista", Firmado(rs256, R"({"Usuario":{},"aud":["a"]})"), mal, mal},
        // Usuario must fit the user record only in user mode.
        {"Usuario lista", Firmado(rs256, R"({"Usuario":[{"id":1}],"exp":)" + std::to_string(ahora + 60) + "}"), mal,
         ninguna},
        {"Usuario texto", Firmado(rs256, R"({"Usuario":"ana"})"), mal, ninguna},
        {"estatus texto", Firmado(rs256, R"({"Usuario":{"estatus":"1"}})"), mal, ninguna},
        {"nombre numero", Firmado(rs256, R"({"Usuario":{"nombre":5}})"), mal, ninguna},
        {"fecha no RFC 3339", Firmado(rs256, R"({"Usuario":{"fechacreacion":"ayer"}})"), mal, ninguna},
        {"Aplicacion objeto", Firmado(rs256, R"({"Usuario":{"Aplicacion":{}}})"), mal, ninguna},
        {"miembros desconocidos", Firmado(rs256, R"({"Usuario":{"otro":[1],"Roles":{}},"x":{}})"), ninguna, ninguna},
        {"Usuario null", Firmado(rs256, R"({"Usuario":null})"), ninguna, ninguna},
        // Malformed and unverifiable stop the checks.
        {"malformado con otra llave y vencido", Firmado(rs256, R"({"Usuario":[],"exp":1})", LlavesAjenas()), mal,
         {Falla::Expirado, Falla::FirmaInvalida}},
        {"alg desconocido y vencido", Firmado(R"({"alg":"XX"})", vencido, LlavesAjenas()), inverificable,
         inverificable},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(sec::VerificarToken(c.token, ModoDeToken::Usuario).fallas, c.usuario) << c.nombre;
        EXPECT_EQ(sec::VerificarToken(c.token, ModoDeToken::Dinamico).fallas, c.dinamico) << c.nombre << " (dinamico)";
    }
}

TEST(VerificarToken, DynamicTokenPassesBothGuardsOnlyWhenItsValueIsAUser) {
    LlavesDelServidor();
    json::Value filas = json::Value::array({json::Value{{"id", 1}}});
    const std::string filasToken = sec::GenerarJWTDinamico(filas, 8h);
    EXPECT_TRUE(sec::VerificarToken(filasToken, ModoDeToken::Dinamico).fallas.Ninguna());
    EXPECT_EQ(sec::RespuestaAFallas(sec::VerificarToken(filasToken, ModoDeToken::Usuario).fallas),
              (sec::RespuestaDeGuardia{403, 4, "Acceso denegado"}));

    const std::string objeto = sec::GenerarJWTDinamico(json::Value{{"usuario", "ana"}}, 8h);
    const auto r = sec::VerificarToken(objeto, ModoDeToken::Usuario);
    EXPECT_TRUE(r.fallas.Ninguna());
    EXPECT_EQ(r.Usuario.Login, "ana");
}

TEST(RespuestaAFallas, OnlyASingleSignatureOrExpiryKindGetsItsOwnAnswer) {
    const sec::RespuestaDeGuardia firma{403, 3, "La firma del token no coincide"};
    const sec::RespuestaDeGuardia expirado{401, 2, "El token ha expirado"};
    const sec::RespuestaDeGuardia denegado{403, 4, "Acceso denegado"};
    const struct {
        Fallas fallas;
        sec::RespuestaDeGuardia respuesta;
    } casos[] = {
        {{Falla::FirmaInvalida}, firma},
        {{Falla::Expirado}, expirado},
        {{Falla::Malformado}, denegado},
        {{Falla::Inverificable}, denegado},
        {{Falla::EmitidoEnElFuturo}, denegado},
        {{Falla::AunNoValido}, denegado},
        {{Falla::Expirado, Falla::FirmaInvalida}, denegado},
        {{Falla::Expirado, Falla::AunNoValido}, denegado},
        {{Falla::FirmaInvalida, Falla::EmitidoEnElFuturo}, denegado},
    };
    for (const auto& c : casos) EXPECT_EQ(sec::RespuestaAFallas(c.fallas), c.respuesta);
    EXPECT_EQ(sec::RespuestaSinToken, (sec::RespuestaDeGuardia{403, 5, "El token no es valido"}));
}

TEST(TokenDeAutorizacion, BearerPrefixInAnyCase) {
    const struct {
        std::string_view valor, token;
    } casos[] = {
        {"Bearer abc.def.ghi", "abc.def.ghi"},
        {"BEARER abc", "abc"},
        {"bearer abc", "abc"},
        {"bEaReR abc", "abc"},
        {"Bearer  abc", " abc"},
        {"Bearer ", ""},
        {"Bearer", "Bearer"},
        {"Beare", "Beare"},
        {"Bearerabc", "Bearerabc"},
        {"Bearer\tabc", "Bearer\tabc"},
        {"Basic abc", "Basic abc"},
        {"abc.def.ghi", "abc.def.ghi"},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(sec::TokenDeAutorizacion(c.valor), c.token) << c.valor;
}
