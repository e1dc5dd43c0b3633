/*
 * Maps a driver name to a family, opens the matching SQL pool or MongoDB database, and records the
 * outcome in the status table and in the SQL or NoSQL registry under the record's id.
 * ConexionesDinamicas registers every record, including failed and unknown ones.
 * EvaluarConexionesDinamicas only opens a connection to test it and then closes any pool.
 */
#include "system/drivers.hpp"

#include <algorithm>
#include <chrono>
#include <source_location>

#include "system/ajustes.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "system/tabla_estado.hpp"

namespace talora::system {

namespace {

enum class Familia { postgres, mysql, sqlserver, mongodb, puente, desconocido };

// Names must match exactly, so "Postgres13" or "mysql" map to desconocido.
Familia FamiliaDe(std::string_view driver) {
    if (driver == "postgres13" || driver == "postgres96") return Familia::postgres;
    if (driver == "mysql8" || driver == "mariadb") return Familia::mysql;
    if (driver == "sqlserver17") return Familia::sqlserver;
    if (driver == "mongodb") return Familia::mongodb;
    if (driver == "puenteurl") return Familia::puente;
    return Familia::desconocido;
}

// Even a setting of zero or below gives a pool of one connection.
std::size_t TamanoPool() { return static_cast<std::size_t>(std::max(1, Config().ConexionesPorPool)); }

// The driver's own error text, one system-log line per failed open or ping.
db::OpenResult Registrado(db::OpenResult abierto, std::source_location donde = std::source_location::current()) {
    Err(abierto.error, donde);
    return abierto;
}

constexpr auto PlazoMongo = std::chrono::seconds(25);

// What an opener left: a pool, a database, or neither, and its error.
struct Abierto {
    std::shared_ptr<db::SqlPool> pool;
    std::optional<db::MongoDatabase> base;
    Status error;
};

// SQL openers return an OpenResult, while MongoDB returns a Result; both are folded into one
// Abierto so the callers can treat every family alike.
Abierto Abrir(Familia familia, const CadenaDeConexion& registro) {
    const auto relacional = [](db::OpenResult r) { return Abierto{std::move(r.pool), std::nullopt, std::move(r.error)}; };
    switch (familia) {
        case Familia::postgres: return relacional(CPostgres(registro));
        case Familia::mysql: return relacional(CMySQL(registro));
        case Familia::sqlserver: return relacional(CSQLServer(registro));
        case Familia::mongodb: {
            auto base = CMongoDB(registro);
            if (!base) return Abierto{nullptr, std::nullopt, base.error()};
            return Abierto{nullptr, std::move(*base), std::nullopt};
        }
        case Familia::puente:
        // puenteurl and unknown names open nothing and yield an Abierto with no pool, no database
        // and no error.
        case Familia::desconocido: break;
    }
    return {};
}

}  // namespace

db::OpenResult CPostgres(const CadenaDeConexion& registro) {
    return Registrado(db::open_postgres(registro.Campos(), TamanoPool()));
}

db::OpenResult CMySQL(const CadenaDeConexion& registro) {
    return Registrado(db::open_mysql(registro.Campos(), TamanoPool()));
}

db::OpenResult CSQLServer(const CadenaDeConexion& registro) {
    return Registrado(db::open_odbc(registro.Campos(), TamanoPool()));
}

Result<db::MongoDatabase> CMongoDB(const CadenaDeConexion& registro) {
    return Mongo::ConectarDinamicamente(std::chrono::steady_clock::now() + PlazoMongo, registro);
}

ConexionRegistrada ConexionesDinamicas(const CadenaDeConexion& registro) {
    const Familia familia = FamiliaDe(registro.Driver);
    Abierto abierto = Abrir(familia, registro);
    TablaDeEstado::instancia().Agregar(registro.Driver, registro.Origen(), registro.Descripcion,
                                       abierto.error ? "FALLO" : "OK");
    // The flag is true for every known family, puenteurl included, and false only for desconocido.
    const ConexionRegistrada resultado{familia != Familia::desconocido, abierto.error};
    // Every record that is not mongodb goes to the SQL registry, unknown ones included, possibly
    // with a null pool.
    if (familia == Familia::mongodb) {
        RegistrarNOSQL(registro.ID, DriverNOSQL{registro.Driver, "", std::move(abierto.base), true, abierto.error});
    } else {
        RegistrarSQL(registro.ID, DriverSQL{registro.Driver, "", std::move(abierto.pool), true, abierto.error});
    }
    return resultado;
}

Status EvaluarConexionesDinamicas(const CadenaDeConexion& registro) {
    const Familia familia = FamiliaDe(registro.Driver);
    // Only these names are tested; postgres96 registers but does not test.
    const bool evaluable = registro.Driver != "postgres96" && familia != Familia::desconocido;
    // For example, "postgres96" and "oracle19c" both get this error before anything is opened.
    if (!evaluable) return Error{"Driver: no funciona para " + registro.Driver};
    Abierto abierto = Abrir(familia, registro);
    // A test pool is closed at once. A MongoDB database is simply released with abierto. puenteurl
    // passes with no error because nothing is opened for it.
    if (abierto.pool) abierto.pool->close();
    return abierto.error;
}

}  // namespace talora::system
