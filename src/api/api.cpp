#include "api/api.hpp"

#include <any>

#include "api/cabeceras.hpp"
#include "model/core.hpp"
#include "platform/json/reader.hpp"
#include "security/usuario.hpp"
#include "utils/consola.hpp"

namespace talora::api {

namespace {

// The body as one JSON object of members (numbers as 64-bit floats) whose
// members have the types the engine reads; `null` is an empty object.
Result<json::Value> LeerMiembros(std::string_view cuerpo) {
    auto miembros = json::parse(cuerpo);
    if (!miembros) return miembros;
    if (miembros->is_null()) return json::Value::object();
    if (!miembros->is_object())
        return fail(std::string("json: cannot unmarshal ") + (miembros->is_array() ? "array" : "value") +
                    " into a member map");
    if (auto err = model::RevisarMiembros(*miembros)) return std::unexpected(*err);
    return miembros;
}

}  // namespace

void API::Crud(http::ResponseWriter& w, http::Request& r) {
    model::Core core;
    const std::string_view aplicacion = r.path_var("id");
    if (Cabecera(w, r)) return;
    auto miembros = LeerMiembros(r.body.view());
    if (!miembros) {
        utils::Println("Error en el objeto JSON", miembros.error());
        w.write_header(403);
        return;
    }
    // The user guard hands its user on; other routes carry none.
    if (auto* usuario = std::any_cast<security::Usuario>(&r.user)) core.Usuario = std::move(*usuario);
    const auto respuesta = core.Asignar(*miembros, aplicacion);
    w.write_header(respuesta.Error && respuesta.Error->message == "ERR 99" ? 403 : 200);
    w.write(respuesta.Cuerpo);
}

void API::Listar(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    const model::Core core;
    const auto respuesta = core.Listar();
    w.write_header(200);
    w.write(respuesta.Cuerpo);
}

}  // namespace talora::api
