/*
 * Connects MongoDB databases from connection records, loads the stored connections of the system
 * database, and performs upserts that answer in JSON. ConectarBase is the shared step: it checks
 * the time left, connects within it, and picks database Basedatos. Conectar then adds the status
 * row, reads `sys-drivers`, and hands each active record to ConexionesDinamicas, checking the same
 * deadline before each one. Upsert parses the JSON filter and takes its database from the
 * registry. It then encodes the outcome through ResultadoDeUpdate.
 */
#include "system/mongo.hpp"

#include <tuple>

#include "platform/db/bson_json.hpp"
#include "platform/json/json.hpp"
#include "system/drivers.hpp"
#include "system/registro.hpp"
#include "system/tabla_estado.hpp"
#include "utils/consola.hpp"

namespace talora::system {

namespace {

const Error PlazoVencido{"context deadline exceeded"};

// The time left before `plazo`, or nothing when it has passed.
std::optional<std::chrono::milliseconds> Restante(Plazo plazo) {
    // The duration is cut to whole milliseconds, so a deadline 0.4 ms away gives 0 and counts as
    // passed.
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(plazo - std::chrono::steady_clock::now());
    if (resto.count() <= 0) return std::nullopt;
    return resto;
}

Result<db::MongoDatabase> ConectarBase(Plazo plazo, const CadenaDeConexion& registro) {
    const auto resto = Restante(plazo);
    if (!resto) return std::unexpected(PlazoVencido);
    // The client connects and pings within the time left.
    auto cliente = db::MongoClient::connect(db::mongo_uri(registro.Campos()), *resto);
    if (!cliente) return std::unexpected(cliente.error());
    return cliente->database(registro.Basedatos);
}

struct ResultadoUpdate {
    int64_t MatchedCount = 0;
    int64_t ModifiedCount = 0;
    int64_t UpsertedCount = 0;
    json::Value UpsertedID;

    // The names given here are the JSON keys, in the order the encoder writes them.
    static constexpr auto json_fields() {
        return std::tuple{json::field("MatchedCount", &ResultadoUpdate::MatchedCount),
                          json::field("ModifiedCount", &ResultadoUpdate::ModifiedCount),
                          json::field("UpsertedCount", &ResultadoUpdate::UpsertedCount),
                          json::field("UpsertedID", &ResultadoUpdate::UpsertedID)};
    }
};

}  // namespace

std::string ResultadoDeUpdate(const db::UpdateResult& resultado) {
    // UpsertedID starts as null, so the JSON shows null when the update inserted nothing.
    ResultadoUpdate r{resultado.matched, resultado.modified, resultado.upserted, nullptr};
    if (resultado.upserted_id) {
        // The inserted id is converted as a document and only its "_id" member is kept, so the
        // answer holds the bare id rather than an object wrapping it.
        json::Value id_doc = db::to_json(*resultado.upserted_id);
        r.UpsertedID = std::move(id_doc["_id"]);
    }
    return json::encode(r);
}

Result<db::MongoDatabase> Mongo::ConectarDinamicamente(Plazo plazo, const CadenaDeConexion& registro) {
    auto base = ConectarBase(plazo, registro);
    // Only this variant prints the failure; Conectar returns it silently.
    if (!base) utils::Println(base.error().message);
    return base;
}

BaseConectada Mongo::Conectar(Plazo plazo, const CadenaDeConexion& registro) {
    auto conectada = ConectarBase(plazo, registro);
    // A failed connection leaves DB empty and adds no status row.
    if (!conectada) return BaseConectada{std::nullopt, conectada.error()};
    BaseConectada resultado{std::move(*conectada), std::nullopt};
    TablaDeEstado::instancia().Agregar("mongodb", registro.Origen(), registro.Descripcion, "OK");

    // Once connected, a passed deadline still returns the database, with the error set.
    if (!Restante(plazo)) {
        resultado.Error = PlazoVencido;
        return resultado;
    }
    // An empty filter reads every document of the collection.
    auto documentos = resultado.DB->find("sys-drivers", db::Bson());
    if (!documentos) {
        resultado.Error = documentos.error();
        return resultado;
    }
    for (const auto& documento : *documentos) {
        CadenaDeConexion guardada;
        // The first document that fails to decode ends the loop. Records registered before it stay
        // registered.
        if (auto error = db::from_document(documento, guardada)) {
            utils::PrintColor(utils::ColorRojo, "Verifique los drivers sys-drivers");
            resultado.Error = std::move(error);
            return resultado;
        }
        if (!guardada.Estatus) continue;
        // Reading and opening the stored connections share the deadline.
        if (!Restante(plazo)) {
            resultado.Error = PlazoVencido;
            return resultado;
        }
        // Error is overwritten on each pass, so after the loop it holds the outcome of the last
        // active record opened.
        resultado.Error = ConexionesDinamicas(guardada).Error;
    }
    return resultado;
}

RespuestaUpsert Mongo::Upsert(std::string_view coleccion, std::string_view filtro, const db::Bson& documento,
                              std::string_view id) {
    // A filter that is not JSON answers with an empty result, not "null", which tells it apart
    // from the other failures.
    auto consulta = db::document_from_json(filtro, db::JsonNumbers::integers);
    if (!consulta) {
        utils::Println("Error en la cadena como campo valor Upsert ", consulta.error().message);
        return RespuestaUpsert{"", consulta.error()};
    }
    // An id that is not registered gives an entry with no DB, which takes the branch below.
    const std::optional<db::MongoDatabase> base = id.empty() ? BaseDeSistema() : RegistroNOSQL(id).DB;
    if (!base) {
        return RespuestaUpsert{"null", id.empty() ? SinBaseDeSistema : Error{"sin conexion registrada: " + std::string(id)}};
    }
    auto actualizado = base->update_one(coleccion, *consulta, db::set_update(documento), true);
    if (!actualizado) {
        utils::Println("Error en el upsert ", actualizado.error().message);
        return RespuestaUpsert{"null", actualizado.error()};
    }
    return RespuestaUpsert{ResultadoDeUpdate(*actualizado), std::nullopt};
}

}  // namespace talora::system
