#include "api/guardia.hpp"

#include <optional>
#include <string>

#include "api/cabeceras.hpp"
#include "platform/json/record.hpp"
#include "security/verificacion.hpp"
#include "utils/mensajes.hpp"

namespace talora::api {

namespace {

// Multipart bodies keep at most this much in memory while the token is looked for.
constexpr std::uint64_t kMemoriaFormulario = 10'000'000;

// The token from the Authorization header, else from `access_token` of the
// query or the form body; none when neither has one.
std::optional<std::string> TomarToken(http::Request& r) {
    if (auto valor = r.headers.get("Authorization"); !valor.empty())
        return std::string(security::TokenDeAutorizacion(valor));
    [[maybe_unused]] auto err = r.parse_multipart_form(kMemoriaFormulario);  // parse errors are ignored
    if (auto t = r.form().get("access_token"); !t.empty()) return std::string(t);
    return std::nullopt;
}

void Responder(http::ResponseWriter& w, const security::RespuestaDeGuardia& respuesta) {
    utils::Mensajes m;
    m.Tipo = respuesta.Tipo;
    m.Msj = std::string(respuesta.Msj);
    w.write_header(respuesta.Estado);
    w.write(json::encode(m));
}

http::Handler Guardia(http::Handler next, security::ModoDeToken modo) {
    return [next = std::move(next), modo](http::ResponseWriter& w, http::Request& r) {
        Cabecera(w, r);
        const auto token = TomarToken(r);
        if (!token) {
            // The user guard stays silent after a 409; the dynamic one answers anyway.
            if (modo == security::ModoDeToken::Dinamico || !r.rejected) Responder(w, security::RespuestaSinToken);
            return;
        }
        auto verificado = security::VerificarToken(*token, modo);
        if (!verificado.fallas.Ninguna()) {
            Responder(w, security::RespuestaAFallas(verificado.fallas));
            return;
        }
        if (modo == security::ModoDeToken::Usuario) r.user = std::move(verificado.Usuario);
        next(w, r);
    };
}

}  // namespace

http::Handler ValidarToken(http::Handler next) { return Guardia(std::move(next), security::ModoDeToken::Usuario); }

http::Handler ValidarTokenDinamico(http::Handler next) {
    return Guardia(std::move(next), security::ModoDeToken::Dinamico);
}

}  // namespace talora::api
