#pragma once
// The drivers that open a connection record, and the registration and test
// of a record by its driver name:
//
//   "postgres13", "postgres96"  CPostgres   RegistroSQL
//   "mysql8", "mariadb"         CMySQL      RegistroSQL
//   "sqlserver17"               CSQLServer  RegistroSQL (ODBC data source "tracking")
//   "mongodb"                   CMongoDB    RegistroNOSQL
//   "puenteurl"                 none        RegistroSQL, no pool
//   any other name              none        RegistroSQL, no pool, unknown
//
// Names are compared exactly. Relational pools are sized by the setting
// ConexionesPorPool; their open and ping failures are written to the system
// log.
#include "platform/db/sql_open.hpp"
#include "system/cadena_conexion.hpp"
#include "system/mongo.hpp"

namespace talora::system {

db::OpenResult CPostgres(const CadenaDeConexion& registro);
db::OpenResult CMySQL(const CadenaDeConexion& registro);
db::OpenResult CSQLServer(const CadenaDeConexion& registro);
// ConectarDinamicamente with 25 seconds.
Result<db::MongoDatabase> CMongoDB(const CadenaDeConexion& registro);

struct ConexionRegistrada {
    bool Conocido = false;  // false only for driver names outside the table
    Status Error;           // the opener's error
};

// Opens the record by its driver, adds its status row and registers it under
// its id (replacing an earlier entry), with the opener's error if any.
ConexionRegistrada ConexionesDinamicas(const CadenaDeConexion& registro);

// Opens the record only to test it and closes it again; registers nothing.
// Drivers other than mysql8, mariadb, mongodb, postgres13, sqlserver17 and
// puenteurl fail with "Driver: no funciona para " + the name.
Status EvaluarConexionesDinamicas(const CadenaDeConexion& registro);

}  // namespace talora::system
