#pragma once
// The registry of open connections, process-wide: relational entries
// (`RegistroSQL`), MongoDB entries (`RegistroNOSQL`), the system database
// (`BaseDeSistema`), and the connection list and driver catalogue loaded at
// start-up. One reader-writer lock guards all of it; readers get copies, so
// an entry stays usable while a registration replaces it, and a replaced pool
// closes once the last request holding it lets go.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/mongo.hpp"
#include "platform/db/sql_pool.hpp"
#include "platform/error.hpp"
#include "system/cadena_conexion.hpp"

namespace talora::system {

// A relational entry. `DB` is empty when no pool was opened (open failure,
// "puenteurl", unknown drivers); `Estatus` is true for every registered
// entry; `Error` keeps the failure of opening or of the first ping. There is
// no context member: operations take their own time limits.
struct DriverSQL {
    std::string Nombre;  // driver name
    std::string SUrl;    // always empty
    std::shared_ptr<db::SqlPool> DB;
    bool Estatus = false;
    Status Error;
};

// A MongoDB entry; the same members with a database handle.
struct DriverNOSQL {
    std::string Nombre;
    std::string SUrl;
    std::optional<db::MongoDatabase> DB;
    bool Estatus = false;
    Status Error;
};

// Lookups by exact id; an id that is not registered gives an empty entry
// (Estatus false, no DB, no Error).
DriverSQL RegistroSQL(std::string_view id);
DriverNOSQL RegistroNOSQL(std::string_view id);
// The system database; empty until the start-up load has connected it.
std::optional<db::MongoDatabase> BaseDeSistema();
// What an operation on the system database fails with while there is none.
inline const Error SinBaseDeSistema{"sin conexion con la base de datos del sistema"};
// The system database, or SinBaseDeSistema.
Result<db::MongoDatabase> BaseDeSistemaConectada();

// Registering an id again replaces its entry.
void RegistrarSQL(std::string id, DriverSQL entrada);
void RegistrarNOSQL(std::string id, DriverNOSQL entrada);
void PublicarBaseDeSistema(std::optional<db::MongoDatabase> base);

// The connection list and the driver catalogue, published whole by the
// start-up load: earlier readers see them empty, never half-filled.
std::vector<CadenaDeConexion> Conexiones();
std::vector<ManejadorDeConexiones> CatalogoDrivers();
void PublicarConexiones(std::vector<CadenaDeConexion> lista);
void PublicarCatalogoDrivers(std::vector<ManejadorDeConexiones> catalogo);

}  // namespace talora::system
