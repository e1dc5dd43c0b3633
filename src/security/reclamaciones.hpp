#pragma once
// What tokens carry: the registered claims of RFC 7519 beside a `Usuario`
// member, and the answer of a successful login.
#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/json.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"

namespace talora::security {

// Each member is left out of the JSON when empty or zero.
struct ReclamacionesRegistradas {
    std::string Audiencia;
    int64_t Expiracion = 0;  // seconds since the Unix epoch
    std::string ID;
    int64_t EmitidoEn = 0;
    std::string Emisor;
    int64_t NoAntesDe = 0;
    std::string Asunto;

    static constexpr auto json_fields() {
        return std::tuple{json::field("aud", &ReclamacionesRegistradas::Audiencia).omit_empty_in_json(),
                          json::field("exp", &ReclamacionesRegistradas::Expiracion).omit_empty_in_json(),
                          json::field("jti", &ReclamacionesRegistradas::ID).omit_empty_in_json(),
                          json::field("iat", &ReclamacionesRegistradas::EmitidoEn).omit_empty_in_json(),
                          json::field("iss", &ReclamacionesRegistradas::Emisor).omit_empty_in_json(),
                          json::field("nbf", &ReclamacionesRegistradas::NoAntesDe).omit_empty_in_json(),
                          json::field("sub", &ReclamacionesRegistradas::Asunto).omit_empty_in_json()};
    }
};

// `Usuario` first, then the registered claims at the top level of the object.
template <class U>
struct ReclamacionesDe : ReclamacionesRegistradas {
    U Usuario;

    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::field("Usuario", &ReclamacionesDe::Usuario)},
                              ReclamacionesRegistradas::json_fields());
    }
};

using Reclamaciones = ReclamacionesDe<security::Usuario>;
using WReclamaciones = ReclamacionesDe<security::WUsuario>;
// `Usuario` is any JSON value, kept as the text it was written as.
using ReclamacionesDinamicas = ReclamacionesDe<json::Raw>;

struct RespuestaToken {
    std::string Token;
    json::Value Contenido;  // null, a text, or what a delegated login answered

    static constexpr auto json_fields() {
        return std::tuple{json::field("token", &RespuestaToken::Token),
                          json::field("contenido", &RespuestaToken::Contenido)};
    }
};

}  // namespace talora::security
