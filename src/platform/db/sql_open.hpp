#pragma once
// Openers of the three relational drivers, from the fields of a connection
// record. Every value is quoted by its driver's own rules (or handed over as a
// separate field), so no value can add or override a connection parameter;
// values holding a NUL byte are refused. Errors carry the driver's wording.
//
// Value kinds per driver (what result shaping sees):
//   postgres (libpq): smallint/integer/bigint -> int64; real, double -> double;
//     text, varchar, "char" -> text; bytea -> Bytes (decoded); numeric,
//     char(n) and every other type -> Bytes with the server's text;
//     boolean -> Other boolean; date, time, timetz, timestamp, timestamptz ->
//     Other date_time (no zone -> "Z"); NULL -> Null.
//   mysql (MariaDB Connector/C): without arguments the text protocol, every
//     non-null value Bytes; with arguments a prepared statement: integers ->
//     int64 (unsigned beyond int64 -> Other unknown), float -> float,
//     double -> double, decimal -> Bytes, character data -> text, binary data
//     and bit -> Bytes, date/time types -> Other date_time, NULL -> Null.
//   odbc (unixODBC): by C type: bit -> Other boolean; tinyint, smallint,
//     integer -> int32; bigint -> int64; real -> float; float, double ->
//     double; numeric, decimal -> Bytes (their text); character data -> text;
//     binary data -> Bytes; date, time, timestamp -> Other date_time; anything
//     else -> Other unknown with its text.
//
// Time-outs: connecting gives up after 10 s on every driver. PostgreSQL also
// sends TCP keepalives (idle 30 s, 3 probes 10 s apart) and MySQL sockets get
// the same keepalive settings, so a server that vanished is noticed within
// about a minute instead of a query hanging forever. Statements themselves
// have no time limit.
#include <memory>
#include <string>

#include "platform/db/sql_pool.hpp"
#include "platform/error.hpp"

namespace talora::db {

struct ConnectionFields {
    std::string user;
    std::string database;
    std::string password;
    std::string host;
    std::string port;  // only MySQL uses it; empty means 3306
};

// A pool plus the error of opening it or of the first ping: an open error
// comes without pool, a ping error with it (the pool reconnects by itself
// once the server is reachable).
struct OpenResult {
    std::shared_ptr<SqlPool> pool;
    Status error;
};

// "user=U dbname=D password=P host=H sslmode=disable" followed by the fixed
// time-out parameters; the port comes from libpq's defaults (PGPORT or 5432).
OpenResult open_postgres(const ConnectionFields& f, std::size_t max_open = default_max_open);
// The fields go to mysql_real_connect one by one, over TCP even for
// "localhost".
OpenResult open_mysql(const ConnectionFields& f, std::size_t max_open = default_max_open);
// "server=H;database=D;DSN=tracking;Uid=U;Pwd=P" through the ODBC driver
// manager; the port is not used.
OpenResult open_odbc(const ConnectionFields& f, std::size_t max_open = default_max_open);

// The connection texts, as the openers build them.
std::string postgres_conninfo(const ConnectionFields& f);
std::string odbc_connection_string(const ConnectionFields& f);
// `U:P@tcp(H:PORT)/D` for messages. It holds the password: never log it.
std::string mysql_display_dsn(const ConnectionFields& f);

}  // namespace talora::db
