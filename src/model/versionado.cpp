// Definition uploads: a direct insert into "apicore" stores or updates the
// definition of that `funcion`, archiving the previous state in
// `sys-version` first when the upload carries a new version label.
#include "model/core.hpp"
#include "model/miembros.hpp"
#include "model/registros.hpp"
#include "platform/db/bson_json.hpp"
#include "system/log.hpp"
#include "system/mongo.hpp"
#include "system/registro.hpp"
#include "utils/compresion.hpp"
#include "utils/consola.hpp"
#include "utils/peso_humano.hpp"
#include "utils/segundo_plano.hpp"

namespace talora::model {

namespace {

// Every member of the upload is set on the stored definition; members it
// does not name keep their stored values.
Result<db::UpdateResult> Guardar(const std::string& coleccion, const std::string& funcion, const json::Value& objeto) {
    const auto base = system::BaseDeSistemaConectada();
    if (!base) return std::unexpected(base.error());
    auto filtro = FiltroDeFuncion(funcion);
    if (!filtro) return std::unexpected(filtro.error());
    auto campos = db::to_bson(objeto, db::JsonNumbers::doubles);
    if (!campos) return std::unexpected(campos.error());
    return base->update_one(coleccion, *filtro, db::set_update(*campos), true);
}

}  // namespace

Respuesta Core::ValidarCore(const std::string& coleccion, const json::Value& objeto) {
    // Names and labels are texts: anything else would be stored under a
    // name nobody can call, so the upload is refused before it touches
    // anything.
    for (const std::string_view clave : {"funcion", "version"}) {
        const auto it = objeto.find(clave);
        if (it != objeto.end() && !it->is_string()) {
            utils::Mensajes m;
            m.Msj = "El miembro " + std::string(clave) + " de la definicion debe ser un texto";
            m.Tipo = 0;
            m.Fecha = json::Time::now();
            return {json::encode(m), std::nullopt};
        }
    }
    const std::string funcion(TextoDe(objeto, "funcion"));
    VersionarCore(funcion, TextoDe(objeto, "version"));

    auto actualizado = Guardar(coleccion, funcion, objeto);
    if (!actualizado) {
        utils::Println("Testing code ", actualizado.error());
        return {"null", actualizado.error()};
    }
    return {system::ResultadoDeUpdate(*actualizado), std::nullopt};
}

void Core::VersionarCore(const std::string& funcion, std::string_view version) {
    ApiCore anterior;
    if (CargarDefinicion(funcion, anterior)) {
        system::LogSistema().Println("No se encontraron resultados para la  Consulta de la apicore (" + funcion +
                                     ") en core.VersionarCore() ");
        return;
    }
    if (anterior.Version == version) return;
    // The archive is the only copy of the replaced definition: never dropped.
    utils::EnSegundoPlanoSinPerder([nombre = anterior.Funcion, etiqueta = anterior.Version, definicion = json::encode(anterior)] {
        cargarCacheVersion(nombre, etiqueta, definicion);
    });
}

void cargarCacheVersion(const std::string& nombre, const std::string& version, const std::string& definicion) {
    Versionado v;
    v.Funcion = nombre;
    v.Version = version;
    v.Contenido = utils::Comprimir_zip(definicion);
    v.PesoHumano = utils::PesoHumano(static_cast<std::int64_t>(v.Contenido.size()), 2);
    v.Peso = static_cast<std::int64_t>(v.Contenido.size());
    Core::InsertNOSQL("sys-version", db::to_document(v));
}

}  // namespace talora::model
