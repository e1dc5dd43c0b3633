#pragma once
// MongoDB access of the server (`Mongo` keeps no state): connecting a
// connection record, the start-up connection of the system database, and the
// update-or-insert used for the server's own records.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/bson.hpp"
#include "platform/db/mongo.hpp"
#include "platform/db/record_bson.hpp"
#include "platform/error.hpp"
#include "system/cadena_conexion.hpp"

namespace talora::system {

// The moment by which an operation must have finished.
using Plazo = std::chrono::steady_clock::time_point;

// The system database as Conectar leaves it: no database when connecting
// failed; a database with an error when reading `sys-drivers` or a stored
// connection failed.
struct BaseConectada {
    std::optional<db::MongoDatabase> DB;
    Status Error;
};

// Upsert's answer: the update result as JSON ("null" when the update failed,
// empty when the filter was not JSON) and the error.
struct RespuestaUpsert {
    std::string Resultado;
    Status Error;
};

// An update's result as JSON: {"MatchedCount":…,"ModifiedCount":…,
// "UpsertedCount":…,"UpsertedID":<id of an inserted document or null>}.
std::string ResultadoDeUpdate(const db::UpdateResult& resultado);

struct Mongo {
    // Connects and pings "mongodb://[usuario:clave@]host:puerto/?authSource=
    // basedatos" before `plazo` and returns database `Basedatos`. A failure
    // is printed as one console line and returned.
    static Result<db::MongoDatabase> ConectarDinamicamente(Plazo plazo, const CadenaDeConexion& registro);

    // Connects the system database (printing nothing on failure), adds its
    // "mongodb" status row and registers every active record of its
    // `sys-drivers`, all before `plazo`.
    static BaseConectada Conectar(Plazo plazo, const CadenaDeConexion& registro);

    // Sets every member of `documento` on the first document of `coleccion`
    // matching the JSON filter, inserting one when none matches. The database
    // is the RegistroNOSQL entry `id`, or the system database when `id` is
    // empty.
    static RespuestaUpsert Upsert(std::string_view coleccion, std::string_view filtro, const db::Bson& documento,
                                  std::string_view id);

    // The same with a record, every field under its document key.
    template <json::Record R>
    static RespuestaUpsert Upsert(std::string_view coleccion, std::string_view filtro, const R& registro,
                                  std::string_view id) {
        auto documento = db::to_document(registro);
        if (!documento) return RespuestaUpsert{"null", documento.error()};
        return Upsert(coleccion, filtro, *documento, id);
    }
};

}  // namespace talora::system
