// Document-store operations: finds, deletes and aggregations of definitions
// with a collection, and the plain inserts into the system database.
#include <string_view>

#include "model/core.hpp"
#include "model/texto.hpp"
#include "platform/db/bson_json.hpp"
#include "system/log.hpp"
#include "system/mongo.hpp"
#include "system/registro.hpp"
#include "utils/cifrado.hpp"

namespace talora::model {

namespace {

// Message text shared by a failed find in CrearNOSQL and by DriverFallo.
constexpr std::string_view kDriverFallo = "Driver de conexión falló";

// Filters and projections are plain JSON objects: every number a double.
Result<db::Bson> Documento(std::string_view texto) { return db::document_from_json(texto, db::JsonNumbers::doubles); }

// The documents as a JSON array, `null` when there are none.
std::string Documentos(const std::vector<db::Bson>& documentos) {
    if (documentos.empty()) return "null";
    std::string out = "[";
    for (const auto& documento : documentos) {
        // A comma goes before every element but the first: the output is longer than its opening
        // bracket only once one element has been written.
        if (out.size() > 1) out.push_back(',');
        json::append_value(out, db::to_json(documento));
    }
    out.push_back(']');
    return out;
}

// Sets the message and type on the caller's record, so fields it already filled, such as Fecha, go
// out too, and returns that record as JSON with no error part.
Respuesta Mensaje(utils::Mensajes& m, std::string_view msj, int tipo) {
    m.Msj = msj;
    m.Tipo = tipo;
    return {json::encode(m), std::nullopt};
}

// Answer for a failed driver call: the request text and error go to the system log, and the client
// gets kDriverFallo with type 1 and the current time.
Respuesta DriverFallo(std::string_view texto, const Error& error) {
    utils::Mensajes m;
    m.Fecha = json::Time::now();
    system::LogSistema().Println("Seleccion de Driver fallando norelacional.SearchOne ", texto, error);
    return Mensaje(m, kDriverFallo, 1);
}

// Stores a document-store answer; its key is only computed with `cache` 1.
void GuardarDocumental(const Core& core, std::string_view coleccion, std::string_view texto,
                       const std::string& cuerpo) {
    if (core.Cache == 1) core.GuardarCache(ClaveDocumental(coleccion, texto), cuerpo);
}

}  // namespace

// MD5 of the collection name followed directly by the request text, with no separator;
// GuardarDocumental stores answers under this key.
std::string ClaveDocumental(std::string_view coleccion, std::string_view texto) {
    std::string clave;
    clave.reserve(coleccion.size() + texto.size());
    clave.append(coleccion).append(texto);
    return utils::GenerarMD5(clave);
}

// The first piece is the filter and the second the projection, or an empty view when there is no
// ';'; later pieces are ignored. For example `{"a":1};{"b":1}` yields `{"a":1}` and `{"b":1}`.
std::pair<std::string_view, std::string_view> splitSearch(std::string_view texto) {
    const auto piezas = Partir(texto, ";");
    return {piezas[0], piezas.size() > 1 ? piezas[1] : std::string_view()};
}

Result<db::Bson> JSONToPipeline(std::string_view texto) {
    // Only an array is a pipeline; libbson would also take an object.
    const std::size_t inicio = texto.find_first_not_of(" \t\r\n");
    // Text whose first non-blank character is not '[' fails here, before libbson sees it, and gets
    // the same prefix as a parse error.
    auto etapas = inicio != std::string_view::npos && texto[inicio] == '['
                      ? db::Bson::from_extended_json(texto)
                      : Result<db::Bson>(fail("the text is not a JSON array"));
    if (!etapas) return fail("error unmarshaling JSON: " + etapas.error().message);
    bson_iter_t it;
    // Each top-level element must be a document; the error names the first one that is not by
    // zero-based position, so [{},5] fails at stage 1.
    if (bson_iter_init(&it, etapas->get())) {
        for (int i = 0; bson_iter_next(&it); ++i) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&it))
                return fail("error unmarshaling stage " + std::to_string(i) + ": a stage must be a document");
        }
    }
    return etapas;
}

// Turns the text into a filter. With metodo "ELIMINAR" it removes one match and puts the count in
// Contenido; otherwise it returns every match as a JSON array. A text that is not valid JSON
// answers with type 0 and is not cached.
Respuesta Core::CrearNOSQL(const std::string& coleccion, std::string_view texto, const db::MongoDatabase& base,
                           const std::string& metodo) {
    utils::Mensajes m;
    m.Tipo = 1;
    m.Fecha = json::Time::now();
    auto filtro = Documento(texto);
    if (!filtro) {
        system::LogSistema().Println("Unmarchal Core.CrearNOSQL ", texto, filtro.error());
        return Mensaje(m, "fallo la conversion Unmarshal: core.CrearNOSQL ", 0);
    }

    Respuesta r;
    if (metodo == "ELIMINAR") {
        auto borrados = base.delete_one(coleccion, *filtro);
        if (!borrados) return Mensaje(m, "Falló la eliminacion del documento", 2);
        m.Contenido = *borrados;
        r = Mensaje(m, "documento eliminado", 1);
    } else {
        auto documentos = base.find(coleccion, *filtro);
        if (!documentos) return Mensaje(m, kDriverFallo, 1);
        r.Cuerpo = Documentos(*documentos);
    }
    // Only successful paths get here; for a delete the cached body is the encoded message.
    GuardarDocumental(*this, coleccion, texto, r.Cuerpo);
    return r;
}

Respuesta Core::SearchField(const std::string& coleccion, std::string_view texto, const db::MongoDatabase& base,
                            const std::string&) {
    utils::Mensajes m;  // every member at its zero value
    // A text containing "pipeline#;" is an aggregation: the piece after the first marker is the
    // pipeline and anything before it is ignored. "pipeline#;[{}]" splits into "" and "[{}]"; the
    // cache key still uses the whole text.
    if (const auto piezas = Partir(texto, "pipeline#;"); piezas.size() >= 2) {
        auto etapas = JSONToPipeline(piezas[1]);
        if (!etapas) {
            system::LogSistema().Println("PipeLine SearchField", texto, etapas.error());
            return Mensaje(m, "fallo la conversion PipeLine", 0);
        }
        return PipeLineFields(base, *etapas, coleccion, texto);
    }

    const auto [filtro_texto, seleccion_texto] = splitSearch(texto);
    auto filtro = Documento(filtro_texto);
    if (!filtro) {
        system::LogSistema().Println("Error en la cadena de conversion", texto, filtro.error());
        return Mensaje(m, "fallo la conversion al picar la cadena ", 0);
    }
    auto seleccion = Documento(seleccion_texto);
    if (!seleccion) {
        system::LogSistema().Println("Unmarchal Core.CrearNOSQL ", texto, seleccion.error());
        return Mensaje(m, "fallo la conversion seleccion: core.CrearNOSQL ", 0);
    }
    db::FindOptions opciones;
    opciones.projection = std::move(*seleccion);
    auto documentos = base.find(coleccion, *filtro, opciones);
    if (!documentos) return DriverFallo(texto, documentos.error());
    Respuesta r{Documentos(*documentos), std::nullopt};
    GuardarDocumental(*this, coleccion, texto, r.Cuerpo);
    return r;
}

// Answers like a find, as a JSON array of the results or null, cached under the request text.
Respuesta Core::PipeLineFields(const db::MongoDatabase& base, const db::Bson& etapas, const std::string& coleccion,
                               std::string_view texto) {
    auto resultados = base.aggregate(coleccion, etapas);
    if (!resultados) return DriverFallo(texto, resultados.error());
    Respuesta r{Documentos(*resultados), std::nullopt};
    GuardarDocumental(*this, coleccion, texto, r.Cuerpo);
    return r;
}

Respuesta Core::InsertNOSQL(const std::string& coleccion, const json::Value& documento) {
    // Documents for "apicore" go to ValidarCore instead of being inserted here.
    if (coleccion == "apicore") return ValidarCore(coleccion, documento);
    return InsertNOSQL(coleccion, db::to_bson(documento, db::JsonNumbers::doubles));
}

Respuesta Core::InsertNOSQL(std::string_view coleccion, const Result<db::Bson>& documento) {
    const auto base = system::BaseDeSistemaConectada();
    // A conversion error takes precedence over a connection error; either one skips the insert.
    auto insertado = !documento ? Result<db::Bson>(std::unexpected(documento.error()))
                     : !base    ? Result<db::Bson>(std::unexpected(base.error()))
                                : base->insert_one(coleccion, *documento);
    if (!insertado) {
        system::LogQuery().Println("NoSQL: ", insertado.error());
        // The caller sees only "null"; the reason is on the query log.
        return {"null", std::nullopt};
    }
    std::string out = "{\"InsertedID\":";
    json::append_value(out, db::to_json(*insertado)["_id"]);
    out.push_back('}');
    return {std::move(out), std::nullopt};
}

Respuesta Core::Upsert(std::string_view coleccion, std::string_view filtro, const json::Value& valor,
                       std::string_view id) {
    auto documento = db::to_bson(valor, db::JsonNumbers::doubles);
    // A value that cannot become BSON answers "null" with the conversion error; otherwise the
    // result and error of system::Mongo::Upsert are returned as they are.
    if (!documento) return {"null", documento.error()};
    auto r = system::Mongo::Upsert(coleccion, filtro, *documento, id);
    return {std::move(r.Resultado), std::move(r.Error)};
}

}  // namespace talora::model
