// Registration and test of connection records against the test servers
// (PostgreSQL, MariaDB, the ODBC data source "tracking", the MongoDB
// stand-in), the start-up connection of the system database with its
// `sys-drivers`, and Upsert.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <unistd.h>

#include "../platform/db/test_env.hpp"
#include "platform/db/bson_json.hpp"
#include "platform/db/record_bson.hpp"
#include "system/ajustes.hpp"
#include "system/drivers.hpp"
#include "system/registro.hpp"
#include "system/tabla_estado.hpp"

namespace talora::system {
namespace {

using namespace std::chrono_literals;
using db::testing::TestEnv;

// Builds an active record from a test server's fields with an empty SUrl and Descripcion "prueba
// <driver>", the text later compared against the third value of status-table rows.
CadenaDeConexion Registro(std::string id, std::string driver, const db::ConnectionFields& f) {
    std::string descripcion = "prueba " + driver;
    return CadenaDeConexion{std::move(id), std::move(driver), f.user, f.database, f.password, f.host, f.port, "",
                            std::move(descripcion), true};
}

// Last row of the status table, or a default row when the table is empty, so the comparison fails
// instead of calling back() on an empty vector.
FilaEstado UltimaFila() {
    const auto filas = TablaDeEstado::instancia().Filas();
    return filas.empty() ? FilaEstado{} : filas.back();
}

// Names unique across processes and calls: base, process id and a static counter, e.g. "R_4321_1",
// then "R_4321_2". The registries and the status table are process-wide, so a reused id would meet
// an earlier test's entry.
std::string Unico(std::string_view base) {
    static int n = 0;
    return std::string(base) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

class Drivers : public ::testing::Test {
protected:
    // Every test in this fixture skips unless the environment names the PostgreSQL, MySQL and
    // MongoDB hosts, so test bodies run only with env_ set and all three servers configured.
    void SetUp() override {
        env_ = TestEnv::get();
        if (!env_ || !env_->has("TALORA_TEST_PG_HOST") || !env_->has("TALORA_TEST_MYSQL_HOST") ||
            !env_->has("TALORA_TEST_MONGO_HOST")) {
            GTEST_SKIP() << "no test servers";
        }
    }
    // MongoDB fields on the test host and port with a new name from Unico as the database, so each
    // call gets a database no other test uses.
    db::ConnectionFields Mongo() const {
        return db::ConnectionFields{"", Unico("t"), "", (*env_)["TALORA_TEST_MONGO_HOST"], (*env_)["TALORA_TEST_MONGO_PORT"]};
    }
    const TestEnv* env_ = nullptr;
};

// What registering a record leaves in the registry and the status table.
struct Caso {
    const char* driver;
    const char* servidor;  // "PG", "MYSQL", "MONGO"
    // Expected ConexionRegistrada::Conocido, whether the driver name is recognised.
    bool conocido;
    // Whether the SQL registry entry ends up holding a pool (DB not null).
    bool con_pool;
    // Whether registration returns an error, which also turns the status row's last value from
    // "OK" to "FALLO".
    bool con_error;
};

TEST_F(Drivers, RegistrationByDriverName) {
    // sqlserver17 goes through the ODBC data source "tracking". The test
    // servers define it as psqlODBC on the test PostgreSQL, and psqlODBC
    // reads the connection text's "server" and "database" as its own
    // Servername and Database, so the PostgreSQL fields reach the test
    // database and the registration succeeds. A site without that data source
    // fails at open and shows "FALLO".
    for (const Caso c : {Caso{"postgres13", "PG", true, true, false}, Caso{"postgres96", "PG", true, true, false},
                         Caso{"mysql8", "MYSQL", true, true, false}, Caso{"mariadb", "MYSQL", true, true, false},
                         Caso{"sqlserver17", "PG", true, true, false}, Caso{"puenteurl", "PG", true, false, false},
                         Caso{"oracle19c", "PG", false, false, false}, Caso{"Postgres13", "PG", false, false, false},
                         Caso{"", "PG", false, false, false}}) {
        SCOPED_TRACE(c.driver);
        const std::string id = Unico("R");
        const CadenaDeConexion registro = Registro(id, c.driver, env_->fields(c.servidor));
        // Each call adds one status row that UltimaFila reads, even for unrecognised names such as
        // oracle19c, "Postgres13" (names match case for case) or the empty name.
        const ConexionRegistrada r = ConexionesDinamicas(registro);
        EXPECT_EQ(r.Conocido, c.conocido);
        EXPECT_EQ(bool(r.Error), c.con_error) << (r.Error ? r.Error->message : "");
        EXPECT_EQ(UltimaFila(), (FilaEstado{c.driver, id + "@" + registro.Host + "/" + registro.Basedatos,
                                            registro.Descripcion, c.con_error ? "FALLO" : "OK"}));
        // Every case, recognised or not, leaves an active SQL entry with the driver name and no
        // SUrl, and nothing active in the NoSQL registry; puenteurl is recognised yet gets no
        // pool.
        const DriverSQL entrada = RegistroSQL(id);
        EXPECT_TRUE(entrada.Estatus);
        EXPECT_EQ(entrada.Nombre, c.driver);
        EXPECT_EQ(entrada.SUrl, "");
        EXPECT_EQ(entrada.DB != nullptr, c.con_pool);
        EXPECT_FALSE(RegistroNOSQL(id).Estatus);
        if (entrada.DB) {
            // A pool that exists must answer a trivial query, showing registration reached the
            // server rather than just storing settings.
            auto fila = entrada.DB->query_row("SELECT 1");
            EXPECT_TRUE(fila) << fila.error().message;
        }
    }
}

TEST_F(Drivers, RelationalFailuresKeepTheEntryWithTheDriversError) {
    struct Fallo {
        const char* driver;
        const char* servidor;
        const char* contiene;
    };
    for (const Fallo f : {Fallo{"mysql8", "MYSQL", "Access denied"}, Fallo{"postgres13", "PG", "password authentication failed"},
                          Fallo{"sqlserver17", "PG", "password authentication failed"}}) {
        SCOPED_TRACE(f.driver);
        const std::string id = Unico("F");
        CadenaDeConexion registro = Registro(id, f.driver, env_->fields(f.servidor));
        // Only the password is wrong, so each driver reaches its server and fails authentication
        // with its own text; sqlserver17 shows the PostgreSQL text because its data source leads
        // to the test PostgreSQL.
        registro.Clave = "incorrecta";
        const ConexionRegistrada r = ConexionesDinamicas(registro);
        EXPECT_TRUE(r.Conocido);
        ASSERT_TRUE(r.Error);
        EXPECT_NE(r.Error->message.find(f.contiene), std::string::npos) << r.Error->message;
        // Index 3 of a FilaEstado is the state value, the fourth in the rows built above.
        EXPECT_EQ(UltimaFila()[3], "FALLO");
        // The failed entry stays in the registry, active and carrying the same error the call
        // returned.
        const DriverSQL entrada = RegistroSQL(id);
        EXPECT_TRUE(entrada.Estatus);
        ASSERT_TRUE(entrada.Error);
        EXPECT_EQ(entrada.Error->message, r.Error->message);
    }
}

TEST_F(Drivers, PostgresIgnoresThePortAndPoolsFollowTheSetting) {
    // ConexionesPorPool is process-wide; it is saved and put back so later tests keep the original
    // size, while the pool made during the change keeps its maximum of 3.
    const int antes = Config().ConexionesPorPool;
    Config().ConexionesPorPool = 3;
    CadenaDeConexion registro = Registro(Unico("P"), "postgres13", env_->fields("PG"));
    registro.Puerto = "6543";  // not part of the PostgreSQL connection text
    // Registration succeeds despite the odd port, since the port never reaches the PostgreSQL
    // connection.
    EXPECT_FALSE(ConexionesDinamicas(registro).Error);
    Config().ConexionesPorPool = antes;
    const DriverSQL entrada = RegistroSQL(registro.ID);
    ASSERT_NE(entrada.DB, nullptr);
    EXPECT_EQ(entrada.DB->stats().max_open, 3u);
}

TEST_F(Drivers, MongoRegistration) {
    const CadenaDeConexion registro = Registro(Unico("M"), "mongodb", Mongo());
    ::testing::internal::CaptureStdout();
    const ConexionRegistrada r = ConexionesDinamicas(registro);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(r.Conocido);
    EXPECT_FALSE(r.Error);
    EXPECT_EQ(UltimaFila()[3], "OK");
    const DriverNOSQL entrada = RegistroNOSQL(registro.ID);
    EXPECT_TRUE(entrada.Estatus);
    ASSERT_TRUE(entrada.DB);
    EXPECT_EQ(entrada.DB->name(), registro.Basedatos);
    EXPECT_FALSE(entrada.DB->ping());
    // A MongoDB record goes only into the NoSQL registry; nothing is active under the id in the
    // SQL registry.
    EXPECT_FALSE(RegistroSQL(registro.ID).Estatus);

    // A port that is no number fails at once: the error is printed and kept,
    // no database. (An unreachable server takes the whole 25 seconds.)
    CadenaDeConexion cerrado = Registro(Unico("M"), "mongodb", Mongo());
    cerrado.Puerto = "x";
    ::testing::internal::CaptureStdout();
    const ConexionRegistrada f = ConexionesDinamicas(cerrado);
    const std::string consola = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(f.Error);
    // The printed line is exactly the kept error message plus a newline.
    EXPECT_EQ(consola, f.Error->message + "\n");
    EXPECT_EQ(UltimaFila()[3], "FALLO");
    const DriverNOSQL sin = RegistroNOSQL(cerrado.ID);
    // A failed connection still leaves an active entry, with no database and the error, as in the
    // relational failures above.
    EXPECT_TRUE(sin.Estatus);
    EXPECT_FALSE(sin.DB);
    ASSERT_TRUE(sin.Error);
}

TEST_F(Drivers, RegisteringAgainReplacesAndAddsARow) {
    const std::string id = Unico("D");
    // Row count taken before both registrations; each call adds one row.
    const auto filas = TablaDeEstado::instancia().Filas().size();
    ConexionesDinamicas(Registro(id, "postgres13", env_->fields("PG")));
    const auto primero = RegistroSQL(id).DB;
    // Registering the same id with another driver replaces the SQL entry: the name becomes mysql8
    // and the pool differs from the first one.
    ConexionesDinamicas(Registro(id, "mysql8", env_->fields("MYSQL")));
    EXPECT_EQ(TablaDeEstado::instancia().Filas().size(), filas + 2);
    EXPECT_EQ(RegistroSQL(id).Nombre, "mysql8");
    EXPECT_NE(RegistroSQL(id).DB, primero);
}

TEST_F(Drivers, EvaluationOpensAndClosesWithoutRegistering) {
    struct Prueba {
        const char* driver;
        const char* servidor;
        const char* error;  // nullptr: succeeds; "" : some driver error
    };
    for (const Prueba p : {Prueba{"postgres13", "PG", nullptr}, Prueba{"mysql8", "MYSQL", nullptr},
                           Prueba{"mariadb", "MYSQL", nullptr}, Prueba{"sqlserver17", "PG", nullptr},
                           Prueba{"puenteurl", "PG", nullptr}, Prueba{"mongodb", "MONGO", nullptr},
                           Prueba{"postgres96", "PG", "Driver: no funciona para postgres96"},
                           Prueba{"oracle19c", "PG", "Driver: no funciona para oracle19c"},
                           Prueba{"", "PG", "Driver: no funciona para "}}) {
        SCOPED_TRACE(p.driver);
        const std::string id = Unico("E");
        const auto campos = std::string(p.servidor) == "MONGO" ? Mongo() : env_->fields(p.servidor);
        // Evaluation must leave shared state alone: the row count and both registries are checked
        // unchanged after each call.
        const auto filas = TablaDeEstado::instancia().Filas().size();
        const Status error = EvaluarConexionesDinamicas(Registro(id, p.driver, campos));
        if (p.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, p.error);
        } else {
            EXPECT_FALSE(error) << error->message;
        }
        EXPECT_EQ(TablaDeEstado::instancia().Filas().size(), filas);
        EXPECT_FALSE(RegistroSQL(id).Estatus);
        EXPECT_FALSE(RegistroNOSQL(id).Estatus);
    }
    // A wrong password still reaches the server, so the error is the driver's own text rather than
    // the fixed message.
    CadenaDeConexion mal = Registro(Unico("E"), "mysql8", env_->fields("MYSQL"));
    mal.Clave = "incorrecta";
    const Status error = EvaluarConexionesDinamicas(mal);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("Access denied"), std::string::npos) << error->message;
}

// ---------------------------------------------------------------- MongoDB

class MongoSistema : public Drivers {
protected:
    // With the parent skipped there is nothing to prepare; otherwise a client on the fresh
    // database opens within 5000 ms, and a set base_ later tells TearDown there is a database to
    // drop.
    void SetUp() override {
        Drivers::SetUp();
        if (IsSkipped()) return;
        campos_ = Mongo();
        uri_ = db::mongo_uri(campos_);
        auto cliente = db::MongoClient::connect(uri_, 5000ms);
        ASSERT_TRUE(cliente) << cliente.error().message;
        base_.emplace(cliente->database(campos_.database));
    }
    // Drops the per-test database so runs leave nothing behind; skipped when setup never got a
    // database.
    void TearDown() override {
        if (!base_) return;
        db::testing::drop_database(uri_, campos_.database);
    }
    // Parses extended JSON into BSON and inserts it, failing the test at the first error.
    void Insertar(std::string_view coleccion, std::string_view json) {
        auto doc = db::Bson::from_extended_json(json);
        ASSERT_TRUE(doc) << doc.error().message;
        ASSERT_TRUE(base_->insert_one(coleccion, *doc));
    }
    // Reads every document as JSON without _id, since generated ids differ per run; a failed find
    // marks the test failed and gives an empty list.
    std::vector<json::Value> Todos(std::string_view coleccion) {
        std::vector<json::Value> out;
        auto docs = base_->find(coleccion, db::Bson());
        EXPECT_TRUE(docs);
        if (docs) {
            for (const auto& d : *docs) {
                json::Value j = db::to_json(d);
                j.erase("_id");
                out.push_back(std::move(j));
            }
        }
        return out;
    }
    db::ConnectionFields campos_;
    std::string uri_;
    std::optional<db::MongoDatabase> base_;
};

TEST_F(MongoSistema, ConectarOpensTheActiveStoredConnectionsInOrder) {
    const auto pg = env_->fields("PG");
    const std::string a = Unico("A"), b = Unico("B"), c = Unico("C");
    // Three stored records: an active recognised driver, an inactive one, and an active one with a
    // driver that gets no pool.
    Insertar("sys-drivers", json::encode(Registro(a, "postgres13", pg)));
    CadenaDeConexion inactiva = Registro(b, "mysql8", env_->fields("MYSQL"));
    inactiva.Estatus = false;
    Insertar("sys-drivers", json::encode(inactiva));
    Insertar("sys-drivers", json::encode(Registro(c, "oracle19c", pg)));

    const CadenaDeConexion sistema = Registro("SIS", "mongodb", campos_);
    const auto filas = TablaDeEstado::instancia().Filas().size();
    // Conectar takes an absolute deadline. It adds one row for the system database, then one per
    // active stored record in stored order; the inactive record gets neither a row nor an active
    // entry.
    const BaseConectada r = Mongo::Conectar(std::chrono::steady_clock::now() + 25s, sistema);
    EXPECT_FALSE(r.Error) << r.Error->message;
    ASSERT_TRUE(r.DB);
    EXPECT_EQ(r.DB->name(), campos_.database);
    auto todas = TablaDeEstado::instancia().Filas();
    ASSERT_EQ(todas.size(), filas + 3);
    EXPECT_EQ(todas[filas], (FilaEstado{"mongodb", "SIS@" + campos_.host + "/" + campos_.database, "prueba mongodb", "OK"}));
    EXPECT_EQ(todas[filas + 1][1], a + "@" + pg.host + "/" + pg.database);
    EXPECT_EQ(todas[filas + 2], (FilaEstado{"oracle19c", c + "@" + pg.host + "/" + pg.database, "prueba oracle19c", "OK"}));
    EXPECT_NE(RegistroSQL(a).DB, nullptr);
    EXPECT_FALSE(RegistroSQL(b).Estatus);
    // oracle19c still ends up registered and active, as in RegistrationByDriverName.
    EXPECT_TRUE(RegistroSQL(c).Estatus);
}

TEST_F(MongoSistema, ABadStoredDocumentStopsTheReading) {
    const auto pg = env_->fields("PG");
    const std::string a = Unico("A"), c = Unico("C");
    Insertar("sys-drivers", json::encode(Registro(a, "puenteurl", pg)));
    // estatus as a string cannot decode into a boolean, so reading stops at this document: the
    // record before it is registered, the one after is not.
    Insertar("sys-drivers", R"({"id": "malo", "driver": "postgres13", "estatus": "si"})");
    Insertar("sys-drivers", json::encode(Registro(c, "puenteurl", pg)));

    ::testing::internal::CaptureStdout();
    const BaseConectada r = Mongo::Conectar(std::chrono::steady_clock::now() + 25s, Registro("SIS", "mongodb", campos_));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\033[31m Verifique los drivers sys-drivers \033[0m\n");
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->message, "error decoding key estatus: cannot decode string into a boolean");
    // The system database is still handed back beside the error.
    EXPECT_TRUE(r.DB);
    EXPECT_TRUE(RegistroSQL(a).Estatus);
    EXPECT_FALSE(RegistroSQL(c).Estatus);
}

TEST_F(MongoSistema, OnlyTheDynamicConnectionPrintsItsFailure) {
    CadenaDeConexion sistema = Registro("SIS", "mongodb", campos_);
    sistema.Puerto = "1";  // nothing listens there
    const auto filas = TablaDeEstado::instancia().Filas().size();
    ::testing::internal::CaptureStdout();
    // With a 1-second deadline and nothing listening, Conectar fails quietly: no output, no
    // database and no status row.
    const BaseConectada r = Mongo::Conectar(std::chrono::steady_clock::now() + 1s, sistema);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(r.Error);
    EXPECT_FALSE(r.DB);
    EXPECT_EQ(TablaDeEstado::instancia().Filas().size(), filas);

    ::testing::internal::CaptureStdout();
    // The dynamic path fails too but prints its error message as one line, still adding no status
    // row.
    const auto dinamica = Mongo::ConectarDinamicamente(std::chrono::steady_clock::now() + 1s, sistema);
    const std::string consola = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(dinamica);
    EXPECT_EQ(consola, dinamica.error().message + "\n");
    EXPECT_EQ(TablaDeEstado::instancia().Filas().size(), filas);

    // A deadline already passed fails at once.
    const BaseConectada vencida = Mongo::Conectar(std::chrono::steady_clock::now(), Registro("SIS", "mongodb", campos_));
    ASSERT_TRUE(vencida.Error);
    EXPECT_EQ(vencida.Error->message, "context deadline exceeded");
}

// Small record mapped to lower-case keys through json_fields, used as the upsert document.
struct Tarea {
    std::string ID;
    std::string Nombre;
    int64_t Estatus = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Tarea::ID), json::field("nombre", &Tarea::Nombre),
                          json::field("estatus", &Tarea::Estatus)};
    }
};

TEST_F(MongoSistema, UpsertInsertsThenUpdates) {
    const std::string id = Unico("U");
    // Registers base_ under a unique id as an active MongoDB entry so Upsert can find the database
    // by that id.
    RegistrarNOSQL(id, DriverNOSQL{"mongodb", "", base_, true, std::nullopt});

    // No document matches id "x", so the call inserts: nothing matched or modified, one upserted,
    // and UpsertedID carries the generated id.
    const RespuestaUpsert insertado = Mongo::Upsert("sys-task", R"({"id": "x"})", Tarea{"x", "primera", 0}, id);
    ASSERT_FALSE(insertado.Error) << insertado.Error->message;
    const json::Value i = json::Value::parse(insertado.Resultado);
    EXPECT_EQ(insertado.Resultado.rfind(R"({"MatchedCount":0,"ModifiedCount":0,"UpsertedCount":1,"UpsertedID":")", 0), 0u)
        << insertado.Resultado;
    EXPECT_EQ(i["UpsertedID"].get<std::string>().size(), 24u);  // the new object id in hexadecimal

    // The same filter now matches the inserted document and changes nombre and estatus, so one
    // matched, one modified, none upserted and UpsertedID null; the collection holds a single
    // document.
    const RespuestaUpsert actualizado = Mongo::Upsert("sys-task", R"({"id": "x"})", Tarea{"x", "segunda", 7}, id);
    ASSERT_FALSE(actualizado.Error);
    EXPECT_EQ(actualizado.Resultado, R"({"MatchedCount":1,"ModifiedCount":1,"UpsertedCount":0,"UpsertedID":null})");
    EXPECT_EQ(Todos("sys-task"), (std::vector<json::Value>{{{"id", "x"}, {"nombre", "segunda"}, {"estatus", 7}}}));

    // The filter's own id becomes the new document's id.
    const RespuestaUpsert propio = Mongo::Upsert("sys-task", R"({"_id": "propio"})", Tarea{"y", "", 0}, id);
    // Nothing has _id "propio", so a document is inserted with that _id, which comes back as
    // UpsertedID.
    EXPECT_EQ(propio.Resultado, R"({"MatchedCount":0,"ModifiedCount":0,"UpsertedCount":1,"UpsertedID":"propio"})");
}

TEST_F(MongoSistema, UpsertFailures) {
    const std::string id = Unico("U");
    RegistrarNOSQL(id, DriverNOSQL{"mongodb", "", base_, true, std::nullopt});
    // A ready BSON document; Upsert accepts it as well as a typed record.
    const db::Bson documento = *db::to_document(Tarea{"x", "n", 1});

    ::testing::internal::CaptureStdout();
    // An unparseable filter gives an empty Resultado and prints a fixed prefix, two spaces, then
    // the error.
    const RespuestaUpsert filtro = Mongo::Upsert("sys-task", "{id: x", documento, id);
    const std::string consola = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(filtro.Error);
    EXPECT_EQ(filtro.Resultado, "");
    EXPECT_EQ(consola, "Error en la cadena como campo valor Upsert  " + filtro.Error->message + "\n");
    // A filter that parses but is a list is refused as well.
    EXPECT_TRUE(Mongo::Upsert("sys-task", "[1]", documento, id).Error);

    // An id missing from the registry gives an error with Resultado "null", unlike the empty text
    // of a bad filter.
    const RespuestaUpsert sin_registro = Mongo::Upsert("sys-task", "{}", documento, "no-registrado");
    ASSERT_TRUE(sin_registro.Error);
    EXPECT_EQ(sin_registro.Resultado, "null");

    // This binary never connects a system database.
    const RespuestaUpsert sin_sistema = Mongo::Upsert("sys-task", "{}", documento, "");
    ASSERT_TRUE(sin_sistema.Error);
    EXPECT_EQ(sin_sistema.Resultado, "null");

    // The database refuses to change an _id: the answer is null.
    Insertar("sys-task", R"({"_id": "a", "id": "x"})");
    db::BsonBuilder cambio;
    cambio.append_string("_id", "b");
    ::testing::internal::CaptureStdout();
    const RespuestaUpsert rechazado = Mongo::Upsert("sys-task", R"({"id": "x"})", *cambio.finish(), id);
    const std::string linea = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rechazado.Error);
    EXPECT_EQ(rechazado.Resultado, "null");
    // That refusal prints its own prefix line, different from the filter error's.
    EXPECT_EQ(linea, "Error en el upsert  " + rechazado.Error->message + "\n");
}

}  // namespace
}  // namespace talora::system
