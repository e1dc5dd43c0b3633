// The account operations against the test MongoDB (the stand-in, or the real
// server of TALORA_TEST_MONGO_URI), each test in a database of its own
// published as the system database.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../platform/db/test_env.hpp"
#include "platform/db/bson_json.hpp"
#include "platform/db/mongo.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "utils/cifrado.hpp"

namespace talora::security {
namespace {

using namespace std::chrono_literals;
using utils::GenerarHash256;

// Fixture that gives each test a fresh database on the server named by TALORA_TEST_MONGO_URI and
// publishes it as the system database, which the account operations under test read and write.
class Cuentas : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* env = db::testing::TestEnv::get();
        // Without the test environment or its URI the test is skipped; TearDown still runs then
        // and finds base_ empty.
        if (!env || !env->has("TALORA_TEST_MONGO_URI")) GTEST_SKIP() << "no test server";
        uri_ = (*env)["TALORA_TEST_MONGO_URI"];
        auto cliente = db::MongoClient::connect(uri_, 5000ms);
        ASSERT_TRUE(cliente) << cliente.error().message;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name is "cuentas_", at most 30 characters of the test name, "_" and the process id,
        // so each test, and each running test binary, gets its own database.
        nombre_ = "cuentas_" + std::string(info->name()).substr(0, 30) + "_" + std::to_string(::getpid());
        base_.emplace(cliente->database(nombre_));
        // Until this call the account operations have no database; the last test shows every one
        // of them failing without it.
        system::PublicarBaseDeSistema(base_);
    }

    void TearDown() override {
        // Unpublished before the drop so later code cannot reach a dropped database; base_ is
        // empty when SetUp skipped before creating it.
        system::PublicarBaseDeSistema(std::nullopt);
        if (!base_) return;
        db::testing::drop_database(uri_, nombre_);
    }

    // Extended JSON keeps BSON types such as {"$numberLong": "7"}, and the document goes in as
    // written, bypassing Salvar; a failing ASSERT returns only from this helper.
    void Insertar(std::string_view coleccion, std::string_view json) {
        auto doc = db::Bson::from_extended_json(json);
        ASSERT_TRUE(doc) << doc.error().message;
        auto r = base_->insert_one(coleccion, *doc);
        ASSERT_TRUE(r) << r.error().message;
    }

    // EXPECT rather than ASSERT because ASSERT works only in functions returning void; a failed
    // find yields an empty list.
    std::vector<json::Value> Todos(std::string_view coleccion) {
        std::vector<json::Value> out;
        auto docs = base_->find(coleccion, db::Bson());
        EXPECT_TRUE(docs);
        if (docs) {
            for (const auto& d : *docs) out.push_back(db::to_json(d));
        }
        return out;
    }

    // An account as Crear stores it.
    static Usuario Cuenta(std::string id, std::string login, std::string clave) {
        Usuario u;
        u.ID = std::move(id);
        u.Login = std::move(login);
        u.Nombre = "Ana Pérez";
        u.Clave = std::move(clave);
        u.EndPoint = "http://127.0.0.1:9/check";
        u.Token = "t-1";
        u.Estatus = 1;
        u.FirmaDigital.DireccionIP = "10.0.0.7";
        u.FirmaDigital.Vigencia = 30;
        Aplicacion a;
        a.Id = "A1";
        a.Nombre = "Nomina";
        a.Rol.Nombre = "admin";
        a.Rol.Descripcion = "todo";
        u.Aplicacion.push_back(a);
        return u;
    }

    std::string uri_;
    std::string nombre_;
    std::optional<db::MongoDatabase> base_;
};

TEST_F(Cuentas, SalvarStoresTheDigestUnderTheDocumentKeys) {
    Usuario u = Cuenta("u1", "ana", "Secreta1");
    const auto antes = std::chrono::system_clock::now() - 1s;
    // Status is empty on success; Salvar replaces Clave in the record with its GenerarHash256
    // digest, 64 characters long, and stamps FechaCreacion.
    ASSERT_FALSE(u.Salvar());
    EXPECT_EQ(u.Clave, GenerarHash256("Secreta1"));
    EXPECT_GE(u.FechaCreacion.time_point(), antes);

    const auto docs = Todos("usuario");
    ASSERT_EQ(docs.size(), 1u);
    const json::Value& d = docs[0];
    EXPECT_EQ(d["_id"], "u1");
    EXPECT_EQ(d["login"], "ana");
    EXPECT_EQ(d["clave"], GenerarHash256("Secreta1"));
    EXPECT_EQ(d["clave"].get<std::string>().size(), 64u);
    EXPECT_TRUE(d["fechacreacion"].is_string());  // a datetime
    // Document keys differ from the JSON ones here: vigencion for Vigencia, and descipcion under
    // Rol.
    EXPECT_EQ(d["firmadigital"]["vigencion"], 30);
    EXPECT_EQ(d["Aplicacion"][0]["Rol"]["descipcion"], "todo");
    // Every field is written, empty ones included.
    EXPECT_EQ(d["cedula"], "");
    // Login is stored under login and the identifier under _id, never under their JSON keys
    // usuario and id.
    EXPECT_FALSE(d.contains("usuario"));
    EXPECT_FALSE(d.contains("id"));
}

// Two accounts with an empty ID both get _id "", so the second insert is refused with MongoDB's
// duplicate-key error E11000 and only the first document remains.
TEST_F(Cuentas, SalvarWithoutIdCollidesOnTheEmptyId) {
    Usuario a = Cuenta("", "uno", "x");
    ASSERT_FALSE(a.Salvar());
    Usuario b = Cuenta("", "dos", "y");
    const Status error = b.Salvar();
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("E11000"), std::string::npos) << error->message;
    EXPECT_EQ(Todos("usuario").size(), 1u);
}

TEST_F(Cuentas, ValidarMatchesTheExactDigestOnly) {
    Usuario nueva = Cuenta("u1", "ana", "Secreta1");
    ASSERT_FALSE(nueva.Salvar());

    Usuario u;
    // Validar takes a digest and loads the account whose login and stored clave both match it;
    // Clave stays empty in the loaded record.
    ASSERT_FALSE(u.Validar("ana", GenerarHash256("Secreta1")));
    EXPECT_EQ(u.ID, "u1");
    EXPECT_EQ(u.Login, "ana");
    EXPECT_EQ(u.Nombre, "Ana Pérez");
    EXPECT_EQ(u.Clave, "");  // never read back
    EXPECT_EQ(u.Token, "t-1");
    EXPECT_EQ(u.FirmaDigital.DireccionIP, "10.0.0.7");
    EXPECT_EQ(u.FirmaDigital.Vigencia, 30);
    ASSERT_EQ(u.Aplicacion.size(), 1u);
    EXPECT_EQ(u.Aplicacion[0].Rol.Descripcion, "todo");
    EXPECT_FALSE(u.FechaCreacion.is_zero());

    // Changed case, a trailing space and the empty password each give another digest, so each
    // lookup finds nothing, returns the driver's not-found message and leaves the record empty.
    for (const char* otra : {"secreta1", "SECRETA1", "Secreta1 ", ""}) {
        Usuario v;
        const Status error = v.Validar("ana", GenerarHash256(otra));
        ASSERT_TRUE(error) << otra;
        EXPECT_EQ(error->message, "mongo: no documents in result");
        EXPECT_EQ(v.Login, "");
    }
    // The stored digest itself is what matches, not the password.
    Usuario w;
    EXPECT_TRUE(w.Validar("ana", "Secreta1"));
}

TEST_F(Cuentas, LookupsLeaveOutTheirMembersAndEmptyTheRecordFirst) {
    Usuario nueva = Cuenta("u1", "ana", "Secreta1");
    ASSERT_FALSE(nueva.Salvar());

    // v2 selects ValidarV2 with the right digest, otherwise ValidarSinClave by login alone; both
    // must load the same members.
    for (int v2 = 0; v2 < 2; ++v2) {
        SCOPED_TRACE(v2 ? "ValidarV2" : "ValidarSinClave");
        Usuario u;
        // Leftovers from an earlier use must come back empty, showing the record is reset before
        // it is read.
        u.Cargo = "restos de otra consulta";
        u.Clave = "restos";
        u.Token = "restos";
        u.FirmaDigital.Nivel = 9;
        const Status error = v2 ? u.ValidarV2("ana", GenerarHash256("Secreta1")) : u.ValidarSinClave("ana");
        ASSERT_FALSE(error) << error->message;
        EXPECT_EQ(u.Login, "ana");
        EXPECT_EQ(u.EndPoint, "http://127.0.0.1:9/check");
        EXPECT_EQ(u.Cargo, "");
        EXPECT_EQ(u.Clave, "");
        // Token, FirmaDigital and the role's name and description were saved by Cuenta yet come
        // back empty, so these lookups leave them out of what they read.
        EXPECT_EQ(u.Token, "");
        EXPECT_EQ(u.FirmaDigital.DireccionIP, "");
        EXPECT_EQ(u.FirmaDigital.Nivel, 0);
        ASSERT_EQ(u.Aplicacion.size(), 1u);
        EXPECT_EQ(u.Aplicacion[0].Nombre, "Nomina");
        EXPECT_EQ(u.Aplicacion[0].Rol.Nombre, "");
        EXPECT_EQ(u.Aplicacion[0].Rol.Descripcion, "");
    }

    Usuario otro;
    otro.Nombre = "restos";
    // An unknown login fails and still empties the record first; a wrong digest makes ValidarV2
    // fail too.
    EXPECT_TRUE(otro.ValidarSinClave("nadie"));
    EXPECT_EQ(otro.Nombre, "");
    EXPECT_TRUE(otro.ValidarV2("ana", GenerarHash256("otra")));
}

TEST_F(Cuentas, FailedLookupsWriteTheirSystemLogLine) {
    const auto dir = std::filesystem::temp_directory_path() / ("cuentas_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    system::AbrirLogs(dir.string());
    Usuario u;
    // Neither login exists; each failure appends a line with the source file, the not-found
    // message and the login in parentheses.
    ASSERT_TRUE(u.Validar("pedro", "x"));
    ASSERT_TRUE(u.ValidarSinClave("juan"));
    std::ifstream in(dir / "system.log");
    std::stringstream texto;
    texto << in.rdbuf();
    EXPECT_NE(texto.str().find("cuentas.cpp:"), std::string::npos) << texto.str();
    EXPECT_NE(texto.str().find(": mongo: no documents in result Formato JSON Token (pedro)\n"), std::string::npos)
        << texto.str();
    EXPECT_NE(texto.str().find(": mongo: no documents in result Formato JSON Token (juan)\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(Cuentas, StoredLegacyKeysAreRead) {
    // Written directly in the stored format: estatus as a 64-bit integer, the vigencion and
    // descipcion keys, and clave holding the plain text d, which Validar compares as given.
    Insertar("usuario", R"({"_id": "L1", "login": "viejo", "clave": "d",
        "estatus": {"$numberLong": "7"}, "firmadigital": {"vigencion": 12},
        "Aplicacion": [{"id": "A", "Rol": {"descipcion": "rol viejo"}}]})");
    Usuario u;
    ASSERT_FALSE(u.Validar("viejo", "d"));
    EXPECT_EQ(u.Estatus, 7);
    EXPECT_EQ(u.FirmaDigital.Vigencia, 12);
    ASSERT_EQ(u.Aplicacion.size(), 1u);
    EXPECT_EQ(u.Aplicacion[0].Rol.Descripcion, "rol viejo");
}

// CambiarClave takes the plain current and new passwords and stores the new digest only when the
// current one matches.
TEST_F(Cuentas, CambiarClaveNeedsTheCurrentPassword) {
    Usuario nueva = Cuenta("u1", "ana", "vieja");
    ASSERT_FALSE(nueva.Salvar());

    // A wrong current password or an unknown login returns no error, yet the stored digest stays
    // as it was.
    EXPECT_FALSE(Usuario::CambiarClave("ana", "equivocada", "nueva"));
    EXPECT_EQ(Todos("usuario")[0]["clave"], GenerarHash256("vieja"));
    EXPECT_FALSE(Usuario::CambiarClave("nadie", "vieja", "nueva"));
    EXPECT_EQ(Todos("usuario")[0]["clave"], GenerarHash256("vieja"));

    EXPECT_FALSE(Usuario::CambiarClave("ana", "vieja", "nueva"));
    EXPECT_EQ(Todos("usuario")[0]["clave"], GenerarHash256("nueva"));
    Usuario u;
    EXPECT_FALSE(u.Validar("ana", GenerarHash256("nueva")));
    EXPECT_TRUE(u.Validar("ana", GenerarHash256("vieja")));
}

TEST_F(Cuentas, ListarWritesNoClaveAndNullWhenEmpty) {
    // Listar returns the JSON text and a Status; an empty collection gives the text null with no
    // error.
    auto vacia = Usuario::Listar();
    EXPECT_FALSE(vacia.second);
    EXPECT_EQ(vacia.first, "null");

    Usuario a = Cuenta("u1", "ana", "x");
    Usuario b = Cuenta("u2", "<b&>", "y");
    ASSERT_FALSE(a.Salvar());
    ASSERT_FALSE(b.Salvar());
    auto [texto, error] = Usuario::Listar();
    ASSERT_FALSE(error);
    EXPECT_EQ(texto.find("clave"), std::string::npos) << texto;
    EXPECT_NE(texto.find(R"("usuario":"\u003cb\u0026\u003e")"), std::string::npos) << texto;
    const json::Value lista = json::Value::parse(texto);
    ASSERT_TRUE(lista.is_array());
    ASSERT_EQ(lista.size(), 2u);
    // Listar writes JSON keys such as id and descripcion, not the stored ones, with the documents
    // in insertion order.
    EXPECT_EQ(lista[0]["id"], "u1");
    EXPECT_EQ(lista[1]["Aplicacion"][0]["Rol"]["descripcion"], "todo");
}

TEST_F(Cuentas, WValidarReturnsTheRoleButNotTheSecrets) {
    // A web account goes straight into wusuario, with its password digest and the stored keys
    // roles and descipcion.
    Insertar("wusuario", R"({"id": "W1", "cedula": "V123", "clave": ")" + GenerarHash256("pw") +
                             R"(", "nombre": "Luis", "componente": "EJ", "token": "tk",
        "roles": {"nombre": "titular", "descipcion": "rol web"},
        "perfil": {"descripcion": "p"}, "firmadigital": {"direccionip": "1.2.3.4"},
        "causante": [{"cedula": "V9", "nombre": "C"}], "titular": true})");
    WUsuario w;
    w.Apellido = "restos";
    // WValidar looks up by cedula and digest, reads role, profile and causante but not clave,
    // token or firmadigital, and empties leftovers such as Apellido first.
    ASSERT_FALSE(w.WValidar("V123", GenerarHash256("pw")));
    EXPECT_EQ(w.ID, "W1");
    EXPECT_EQ(w.Nombre, "Luis");
    EXPECT_EQ(w.Apellido, "");
    EXPECT_EQ(w.Componente, "EJ");
    EXPECT_EQ(w.Rol.Nombre, "titular");
    EXPECT_EQ(w.Rol.Descripcion, "rol web");
    EXPECT_EQ(w.Perfil.Descripcion, "p");
    EXPECT_TRUE(w.Titular);
    ASSERT_EQ(w.Causante.size(), 1u);
    EXPECT_EQ(w.Causante[0].Cedula, "V9");
    EXPECT_EQ(w.Clave, "");
    EXPECT_EQ(w.Token, "");
    EXPECT_EQ(w.FirmaDigital.DireccionIP, "");

    WUsuario x;
    // The digest of the password in another case does not match, and the record stays empty.
    const Status error = x.WValidar("V123", GenerarHash256("PW"));
    ASSERT_TRUE(error);
    EXPECT_EQ(x.Cedula, "");
}

TEST_F(Cuentas, WithoutSystemDatabaseEveryOperationFailsCleanly) {
    system::PublicarBaseDeSistema(std::nullopt);
    Usuario u = Cuenta("u1", "ana", "x");
    // Each call returns a non-empty Status; Validar leaves the record empty and Listar still
    // returns the text null.
    EXPECT_TRUE(u.Salvar());
    EXPECT_TRUE(u.Validar("ana", "x"));
    EXPECT_EQ(u.Login, "");
    EXPECT_TRUE(u.ValidarSinClave("ana"));
    EXPECT_TRUE(Usuario::CambiarClave("ana", "x", "y"));
    auto [texto, error] = Usuario::Listar();
    EXPECT_TRUE(error);
    EXPECT_EQ(texto, "null");
    WUsuario w;
    EXPECT_TRUE(w.WValidar("1", "x"));
}

}  // namespace
}  // namespace talora::security
