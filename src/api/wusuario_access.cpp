// The dynamic login: a stored API definition decides, and the token carries
// the rows it returned.
#include "api/cabeceras.hpp"
#include "api/wusuario.hpp"
#include "model/core.hpp"
#include "platform/db/record_bson.hpp"
#include "platform/json/json.hpp"
#include "security/jwt.hpp"
#include "security/reclamaciones.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "utils/consola.hpp"
#include "utils/traza.hpp"

namespace talora::api {

namespace {

using namespace std::chrono_literals;

// The body as a member map; what cannot be read leaves it empty.
json::Value Miembros(std::string_view cuerpo) {
    // A parse failure, a non-object body or a member of the wrong type is only logged and yields
    // an empty map, so Access still runs the definition with no members.
    auto leido = json::parse(cuerpo);
    if (!leido) {
        utils::Error(leido.error());
        return json::Value::object();
    }
    if (!leido->is_object()) {
        utils::Error(talora::Error{"json: cannot unmarshal into a member map"});
        return json::Value::object();
    }
    if (auto err = model::RevisarMiembros(*leido)) {
        utils::Error(err);
        return json::Value::object();
    }
    return std::move(*leido);
}

// Records the login with the returned rows as its message. A failure at any step (no system
// database, conversion, insert) goes only to the system log and never changes the answer.
void TrazarAcceso(const json::Value& filas, const http::Request& r) {
    utils::Traza traza;
    traza.Mensaje = filas;
    traza.Inicio = json::Time::now();
    traza.Log = "Inicio de sesión";
    traza.IP = std::string(DireccionCliente(r));
    traza.Documento = "Usuario";
    Status error;
    // Each step runs only after the previous one succeeded, so error holds the first failure.
    if (auto base = system::BaseDeSistemaConectada(); !base) {
        error = base.error();
    } else if (auto documento = db::to_document(traza); !documento) {
        error = documento.error();
    } else if (auto insertado = base->insert_one("traza", *documento); !insertado) {
        error = insertado.error();
    }
    if (error) system::LogSistema().Println("Fallo insertanto login de conexion: ", error->message);
}

}  // namespace

void WUsuario::Access(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    model::Core core;
    core.Asignar(Miembros(r.body.view()), "");
    // A definition that returned no rows is a refusal, a 403 with a text body.
    if (core.Cantidad <= 0) {
        w.set_header("Content-Type", "application/text");
        w.write_header(403);
        w.write("Acceso denegado");
        return;
    }
    // The rows are serialized once. The text is embedded raw in the token and parsed back for the
    // trace, where an unparsable text traces a default Value.
    const std::string filas = core.Resultado.Cuerpo.JSON();
    security::RespuestaToken respuesta;
    respuesta.Token = security::GenerarJWTDinamico(json::Raw{filas}, 8h);
    TrazarAcceso(json::parse(filas).value_or(json::Value()), r);
    w.write_header(200);
    w.write(json::encode(respuesta));
}

}  // namespace talora::api
