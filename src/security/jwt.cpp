/*
 * Builds compact RS256 tokens. Claims for a user record or for raw JSON get an expiry and an
 * issuer, are encoded as JSON, and go to Firmar, which joins the base64url header and payload with
 * a dot and appends the signature of those bytes. The encoded header is computed on first use and
 * then reused. Signing uses the process pair from Llaves(), so GenerarLlaves must run first;
 * otherwise signing fails and the public wrappers log the failure and return the empty text.
 */
#include "security/jwt.hpp"

#include "platform/json/base64.hpp"
#include "security/reclamaciones.hpp"
#include "system/log.hpp"
#include "utils/consola.hpp"

namespace talora::security {

namespace {

// The header never changes, so neither does its encoded form.
const std::string& EncabezadoCodificado() {
    // A function-local static is initialised once, on first call, even when several threads call
    // at the same time.
    static const std::string codificado = json::base64url_encode(EncabezadoJWT);
    return codificado;
}

Result<std::string> Firmar(const std::string& encabezado, std::string_view contenido, const ParDeLlaves& llaves) {
    std::string token = encabezado;
    token.push_back('.');
    json::base64url_append(token, contenido);
    // The signature covers exactly "header.payload", the same bytes VerificarRS256 is later given.
    auto firma = llaves.FirmarRS256(token);
    // On failure no partly built token escapes, only the key pair's error.
    if (!firma) return std::unexpected(std::move(firma.error()));
    token.push_back('.');
    json::base64url_append(token, *firma);
    return token;
}

template <class U>
Result<std::string> FirmarReclamaciones(const U& usuario, json::Duration duracion, std::string_view emisor) {
    ReclamacionesDe<U> reclamaciones;
    reclamaciones.Usuario = usuario;
    // For example, now at 1000.7 s since the epoch plus a one-hour duration gives exp 4600.
    reclamaciones.Expiracion = Expiracion(std::chrono::system_clock::now(), duracion);
    reclamaciones.Emisor = emisor;
    return Firmar(EncabezadoCodificado(), json::encode(reclamaciones), Llaves());
}

template <class U>
std::string TokenDeUsuario(json::Duration duracion, const U& usuario) {
    auto token = FirmarReclamaciones(usuario, duracion, EmisorJWT);
    if (token) return std::move(*token);
    // User tokens report to the system log with the user's name; dynamic tokens report to the
    // console instead.
    system::Err(Error{token.error().message + " Usuario " + usuario.Nombre});
    return {};
}

}  // namespace

int64_t Expiracion(std::chrono::system_clock::time_point ahora, json::Duration duracion) {
    // Floored rather than rounded, so 4600.9 s becomes 4600 and exp never lies later than the
    // requested moment.
    const auto momento = ahora + std::chrono::duration_cast<std::chrono::system_clock::duration>(duracion);
    return std::chrono::floor<std::chrono::seconds>(momento).time_since_epoch().count();
}

Result<std::string> FirmarCompacto(std::string_view encabezado, std::string_view contenido,
                                   const ParDeLlaves& llaves) {
    // The caller's header is encoded on every call, unlike the cached one used for user tokens.
    return Firmar(json::base64url_encode(encabezado), contenido, llaves);
}

std::string GenerarJWT(json::Duration duracion, const Usuario& usuario) { return TokenDeUsuario(duracion, usuario); }

std::string WGenerarJWT(json::Duration duracion, const WUsuario& usuario) { return TokenDeUsuario(duracion, usuario); }

std::string GenerarJWTDinamico(const json::Raw& contenido, json::Duration duracion) {
    auto token = FirmarReclamaciones(contenido, duracion, EmisorJWTDinamico);
    if (token) return std::move(*token);
    utils::Error(token.error());
    return {};
}

}  // namespace talora::security
