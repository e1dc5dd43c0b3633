/*
 * Checks a compact token in a fixed order: split on exactly two dots, decode the header and
 * payload as JSON objects, decode the claims for the mode, check the header's alg, compare the
 * time claims with the clock, then verify the RS256 signature. Structural failures stop at once
 * with a single kind. Time and signature failures accumulate, so one token can show several kinds.
 * RespuestaAFallas maps a set of kinds to the guard's answer, and TokenDeAutorizacion takes the
 * token out of a header value.
 */
#include "security/verificacion.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "platform/json/base64.hpp"
#include "security/reclamaciones.hpp"

namespace talora::security {

namespace {

// The signature algorithm names of JWS (RFC 7518, and EdDSA of RFC 8037).
constexpr std::array<std::string_view, 14> kAlgoritmosJWS = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

bool AlgoritmoJWS(std::string_view alg) {
    // A linear, case-sensitive comparison with each of the 14 names.
    for (const auto a : kAlgoritmosJWS)
        if (a == alg) return true;
    return false;
}

// A part that is base64url of a JSON object.
std::optional<json::OrderedValue> ObjetoDeParte(std::string_view parte) {
    // Bad base64url, bad JSON, or JSON that is not an object (an array, say) all give nullopt.
    auto bytes = json::base64url_decode(parte);
    if (!bytes) return std::nullopt;
    auto valor = json::parse_ordered(*bytes);
    if (!valor || !valor->is_object()) return std::nullopt;
    return std::move(*valor);
}

void CompararConElReloj(const ReclamacionesRegistradas& r, Fallas& fallas) {
    // Whole seconds, the same unit Expiracion writes.
    const int64_t ahora =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    // An exp of 0 means no expiry; an exp equal to now already counts as expired.
    if (r.Expiracion != 0 && r.Expiracion <= ahora) fallas.Agregar(Falla::Expirado);
    // An absent iat or nbf is 0 and can never lie in the future.
    if (r.EmitidoEn > ahora) fallas.Agregar(Falla::EmitidoEnElFuturo);
    if (r.NoAntesDe > ahora) fallas.Agregar(Falla::AunNoValido);
}

}  // namespace

TokenVerificado VerificarToken(std::string_view token, ModoDeToken modo, const ParDeLlaves& llaves) {
    TokenVerificado r;
    const size_t punto1 = token.find('.');
    // Finding no second dot leaves punto2 at npos; any third dot is tested next. So "a.b" and
    // "a.b.c.d" are both malformed.
    const size_t punto2 = punto1 == token.npos ? token.npos : token.find('.', punto1 + 1);
    if (punto2 == token.npos || token.find('.', punto2 + 1) != token.npos) {
        r.fallas.Agregar(Falla::Malformado);
        return r;
    }
    const auto encabezado = ObjetoDeParte(token.substr(0, punto1));
    // The payload is decoded only when the header decoded.
    const auto contenido = encabezado ? ObjetoDeParte(token.substr(punto1 + 1, punto2 - punto1 - 1)) : std::nullopt;
    if (!contenido) {
        r.fallas.Agregar(Falla::Malformado);
        return r;
    }

    // In dynamic mode `Usuario` takes any value, so only the registered
    // claims need decoding.
    Reclamaciones deUsuario;
    ReclamacionesRegistradas dinamicas;
    const Status error =
        modo == ModoDeToken::Usuario ? json::decode_from(*contenido, deUsuario) : json::decode_from(*contenido, dinamicas);
    if (error) {
        r.fallas.Agregar(Falla::Malformado);
        return r;
    }

    const auto alg = encabezado->find("alg");
    // The alg check runs after decoding, so a token that is both malformed and unverifiable
    // reports only Malformado.
    if (alg == encabezado->end() || !alg->is_string() || !AlgoritmoJWS(alg->get_ref<const std::string&>())) {
        r.fallas.Agregar(Falla::Inverificable);
        return r;
    }

    // The times are checked before the signature, so an expired forged token shows both Expirado
    // and FirmaInvalida.
    CompararConElReloj(modo == ModoDeToken::Usuario ? deUsuario : dinamicas, r.fallas);

    // Pinned to RS256: every other algorithm, known or not to this key type, fails here.
    const auto firma = json::base64url_decode(token.substr(punto2 + 1));
    // The signed bytes are everything before the second dot.
    if (alg->get_ref<const std::string&>() != "RS256" || !firma ||
        !llaves.VerificarRS256(token.substr(0, punto2), *firma))
        r.fallas.Agregar(Falla::FirmaInvalida);

    // The user is handed out only when no kind at all was recorded.
    if (r.fallas.Ninguna() && modo == ModoDeToken::Usuario) r.Usuario = std::move(deUsuario.Usuario);
    return r;
}

RespuestaDeGuardia RespuestaAFallas(Fallas fallas) {
    // These are exact set comparisons: FirmaInvalida alone gives type 3, Expirado alone gives 401,
    // and any mix, such as both together, gives type 4.
    if (fallas == Fallas{Falla::FirmaInvalida}) return {403, 3, "La firma del token no coincide"};
    if (fallas == Fallas{Falla::Expirado}) return {401, 2, "El token ha expirado"};
    return {403, 4, "Acceso denegado"};
}

std::string_view TokenDeAutorizacion(std::string_view valor) {
    constexpr std::string_view prefijo = "BEARER ";
    // Shorter values cannot hold the seven-character prefix. This guard also keeps every index
    // below within the value.
    if (valor.size() <= 6) return valor;
    for (size_t i = 0; i < prefijo.size(); ++i) {
        char c = valor[i];
        // Only ASCII letters are uppercased.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefijo[i]) return valor;
    }
    return valor.substr(prefijo.size());
}

}  // namespace talora::security
