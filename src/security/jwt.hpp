#pragma once
// Issuing tokens: RS256 JSON Web Tokens in compact form. Nothing about an
// issued token is kept; the key pair is the only state.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "security/llaves.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"

namespace talora::security {

inline constexpr std::string_view EncabezadoJWT = R"({"alg":"RS256","typ":"JWT"})";
inline constexpr std::string_view EmisorJWT = "Quenlor Technologies";
inline constexpr std::string_view EmisorJWTDinamico = "Quenlor Technologies Dynamic";

// `exp` of a token issued at `ahora`: whole seconds since the epoch, the
// fraction dropped.
int64_t Expiracion(std::chrono::system_clock::time_point ahora, json::Duration duracion);

// base64url(encabezado) "." base64url(contenido) "." base64url(RS256 signature),
// both JSON texts taken as they are.
Result<std::string> FirmarCompacto(std::string_view encabezado, std::string_view contenido,
                                   const ParDeLlaves& llaves);

// User and web-user tokens. The empty text when signing fails (the failure
// goes to the system log).
std::string GenerarJWT(json::Duration duracion, const Usuario& usuario);
std::string WGenerarJWT(json::Duration duracion, const WUsuario& usuario);

// A dynamic token whose `Usuario` claim is `contenido` written as JSON. The
// empty text when signing fails (the failure goes to the console).
std::string GenerarJWTDinamico(const json::Raw& contenido, json::Duration duracion);

template <class T>
std::string GenerarJWTDinamico(const T& contenido, json::Duration duracion) {
    return GenerarJWTDinamico(json::Raw{json::encode(contenido)}, duracion);
}

}  // namespace talora::security
