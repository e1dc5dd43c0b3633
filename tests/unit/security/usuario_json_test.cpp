/*
 * Checks how the account records turn into JSON and back. The fixture sets TZ to UTC so formatted
 * times do not depend on the host's zone. Claves walks each record's json_fields() descriptors to
 * print its key map in a compact form, and the tests compare encodings byte for byte, pinning down
 * member order, omit-empty rules, escaping and time formatting. Decoding is then checked against
 * mixed-case keys, unknown members and a wrongly typed member.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/json/json.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"

namespace json = talora::json;
namespace sec = talora::security;

namespace {

class CuentasJSON : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library take up the new TZ at once.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The declared keys of a record, one per member: the JSON key, "?" when empty
// values are left out of JSON, and ">" the document key when it differs.
template <class R>
std::string Claves() {
    std::string out;
    // std::apply unpacks the field tuple, and the fold runs one immediately invoked lambda per
    // field in declaration order; Usuario's ID gives id?>_id: JSON key id, left out when empty,
    // stored as _id.
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!out.empty()) out.push_back(' ');
                    out += f.key;
                    if (f.omit_empty_json) out.push_back('?');
                    if (f.doc_key != f.key) out += ">" + std::string(f.doc_key);
                    // Documents carry every member, empty ones included.
                    EXPECT_FALSE(f.omit_empty_doc) << f.key;
                    EXPECT_TRUE(f.in_json && f.in_doc) << f.key;
                }(),
                ...);
        },
        R::json_fields());
    return out;
}

}  // namespace

TEST_F(CuentasJSON, EmptyRecordsWriteOnlyTheirAlwaysWrittenMembers) {
    // Only members without ? in CuentasClaves appear: fechacreacion as the zero time, Perfil as {}
    // because its one member is omitted, and FirmaDigital with just tiempo; SubMenu, all optional,
    // encodes as {}.
    EXPECT_EQ(json::encode(sec::Usuario{}),
              R"({"fechacreacion":"0001-01-01T00:00:00Z","Perfil":{},"FirmaDigital":{"tiempo":"0001-01-01T00:00:00Z"}})");
    EXPECT_EQ(json::encode(sec::WUsuario{}),
              R"({"cedula":"","nombre":"","apellido":"","usuario":"","correo":"","fechacreacion":"0001-01-01T00:00:00Z",)"
              R"("estatus":0,"componente":"","sexo":"","grado":"","Roles":{},"Perfil":{},)"
              R"("FirmaDigital":{"tiempo":"0001-01-01T00:00:00Z"}})");
    EXPECT_EQ(json::encode(sec::Aplicacion{}),
              R"({"id":"","nombre":"","url":"","origen":"","comentario":"","version":"","autor":"","Rol":{}})");
    EXPECT_EQ(json::encode(sec::Menu{}), R"({"descripcion":""})");
    EXPECT_EQ(json::encode(sec::SubMenu{}), "{}");
    EXPECT_EQ(json::encode(sec::Privilegio{}), R"({"nombre":"","descripcion":"","accion":"","directiva":""})");
    EXPECT_EQ(json::encode(sec::WCausante{}), R"({"cedula":"","nombre":"","apellido":"","componente":"","grado":""})");
}

TEST_F(CuentasJSON, UsuarioByteForByte) {
    sec::Usuario u;
    u.ID = "u1";
    u.Cedula = "V-1";
    u.Nombre = "Ana <Admin>";
    u.Login = "ana";
    u.Clave = "";  // no `clave` member
    u.EndPoint = "https://auth.example/check?a=1&b=2";
    u.FechaCreacion = json::Time::from_unix(1700000000, 500000000);
    u.Estatus = 1;
    u.FirmaDigital.DireccionIP = "10.0.0.1";
    u.FirmaDigital.Vigencia = 30;
    sec::Menu menu;
    menu.Url = "/";
    menu.Nombre = "Inicio";
    menu.Privilegios.emplace_back().Nombre = "ver";
    auto& sub = menu.SubMenu.emplace_back();
    sub.Nombre = "Sub";
    auto& editar = sub.Privilegios.emplace_back();
    editar.Nombre = "editar";
    editar.EndPoint = "/x";
    editar.Color = "red";
    auto& app = u.Aplicacion.emplace_back();
    app.Id = "a1";
    app.Nombre = "Nomina";
    app.Rol.Id = "r";
    app.Rol.Nombre = "admin";
    app.Rol.Menu = {menu};

    // Members follow declaration order; <, > and & are escaped; 1700000000 s plus 0.5 s prints as
    // 22:13:20.5Z; the empty clave and the optional FirmaDigital members left at zero are omitted,
    // but tiempo is not.
    EXPECT_EQ(json::encode(u),
              R"({"id":"u1","cedula":"V-1","nombre":"Ana \u003cAdmin\u003e","usuario":"ana",)"
              R"("endpoint":"https://auth.example/check?a=1\u0026b=2","fechacreacion":"2023-11-14T22:13:20.5Z",)"
              R"("estatus":1,"Perfil":{},"FirmaDigital":{"direccionip":"10.0.0.1","tiempo":"0001-01-01T00:00:00Z",)"
              R"("vigencia":30},"Aplicacion":[{"id":"a1","nombre":"Nomina","url":"","origen":"","comentario":"",)"
              R"("version":"","autor":"","Rol":{"id":"r","nombre":"admin","Menu":[{"url":"/","nombre":"Inicio",)"
              R"("descripcion":"","Privilegios":[{"nombre":"ver","descripcion":"","accion":"","directiva":""}],)"
              R"("SubMenu":[{"nombre":"Sub","Privilegios":[{"nombre":"editar","descripcion":"","endpoint":"/x",)"
              R"("accion":"","directiva":"","color":"red"}]}]}]}}]})");

    // A non-empty clave is written right after endpoint, and the now empty Aplicacion list
    // disappears.
    u.Clave = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
    u.Aplicacion.clear();
    const std::string con_clave = json::encode(u);
    EXPECT_NE(con_clave.find(R"("endpoint":"https://auth.example/check?a=1\u0026b=2","clave":"5e88)"), std::string::npos);
    EXPECT_EQ(con_clave.find("Aplicacion"), std::string::npos);
}

TEST_F(CuentasJSON, WUsuarioByteForByte) {
    sec::WUsuario w;
    w.Cedula = "123";
    w.Causante.emplace_back().Cedula = "9";
    w.Clave = "x";
    w.Estatus = 0;
    w.Rol.Descripcion = "web";
    w.Titular = true;
    // Estatus 0 is still written because estatus has no omit rule in WUsuario, and the role goes
    // out under Roles.
    EXPECT_EQ(json::encode(w),
              R"({"cedula":"123","nombre":"","apellido":"","causante":[{"cedula":"9","nombre":"","apellido":"",)"
              R"("componente":"","grado":""}],"usuario":"","clave":"x","correo":"",)"
              R"("fechacreacion":"0001-01-01T00:00:00Z","estatus":0,"componente":"","sexo":"","grado":"",)"
              R"("Roles":{"descripcion":"web"},"Perfil":{},"FirmaDigital":{"tiempo":"0001-01-01T00:00:00Z"},)"
              R"("titular":true})");
}

// The stored format: JSON keys, JSON omit rules and document keys of every record.
TEST(CuentasClaves, JsonAndDocumentKeys) {
    // The key pairs behind the stored documents show here: _id and login for Usuario, and
    // vigencion and descipcion in FirmaDigital and Rol.
    EXPECT_EQ(Claves<sec::Usuario>(),
              "id?>_id cedula? nombre? usuario?>login correo? tipoacceso? respaldo? expirar? cargo? direccion? "
              "sistema? situacion? sucursal? departamento? telefono? endpoint? clave? fechacreacion estatus? token? "
              "Perfil FirmaDigital>firmadigital Aplicacion?");
    EXPECT_EQ(Claves<sec::WUsuario>(),
              "id? cedula nombre apellido causante? usuario>login clave? correo fechacreacion estatus situacion? "
              "parentesco? componente sexo grado Roles>roles token? Perfil>perfil FirmaDigital>firmadigital "
              "telefono? endpoint? titular? sobreviviente? empleado?");
    // Every WCausante member is always written, which is why an empty one encodes as five empty
    // strings.
    EXPECT_EQ(Claves<sec::WCausante>(), "cedula nombre apellido componente grado");
    EXPECT_EQ(Claves<sec::Perfil>(), "descripcion?");
    EXPECT_EQ(Claves<sec::FirmaDigital>(), "direccionmac? direccionip? tiempo nivel? vigencia?>vigencion duracion?");
    EXPECT_EQ(Claves<sec::Aplicacion>(), "id nombre url origen comentario version autor Rol");
    EXPECT_EQ(Claves<sec::Rol>(), "id? nombre? descripcion?>descipcion Menu?");
    // Only descripcion lacks ?, so Menu{} encodes as {"descripcion":""}.
    EXPECT_EQ(Claves<sec::Menu>(), "url? js? icono? nombre? descripcion accion? clase? color? Privilegios? SubMenu?");
    EXPECT_EQ(Claves<sec::SubMenu>(),
              "url? js? icono? nombre? descripcion? accion? clase? color? Privilegios?>privilegios");
    EXPECT_EQ(Claves<sec::Privilegio>(), "nombre descripcion endpoint? accion directiva icono? clase? color?");
}

TEST_F(CuentasJSON, DecodingFollowsTheJsonRules) {
    sec::Usuario u;
    // Keys match regardless of case (ID, USUARIO), unknown members such as otro are skipped, and
    // fechacreacion is parsed from its text.
    const auto error = json::decode(
        R"({"ID":"x","USUARIO":"ana","estatus":2,"fechacreacion":"2023-11-14T22:13:20Z","otro":[1],)"
        R"("FirmaDigital":{"vigencia":3},"Aplicacion":[{"Rol":{"Menu":[{"descripcion":"d","SubMenu":[{}]}]}}]})",
        u);
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(u.ID, "x");
    EXPECT_EQ(u.Login, "ana");
    EXPECT_EQ(u.Estatus, 2);
    EXPECT_EQ(u.FechaCreacion.unix_seconds(), 1700000000);
    EXPECT_EQ(u.FirmaDigital.Vigencia, 3);
    ASSERT_EQ(u.Aplicacion.size(), 1u);
    ASSERT_EQ(u.Aplicacion[0].Rol.Menu.size(), 1u);
    EXPECT_EQ(u.Aplicacion[0].Rol.Menu[0].Descripcion, "d");
    EXPECT_EQ(u.Aplicacion[0].Rol.Menu[0].SubMenu.size(), 1u);

    // A member of the wrong type is an error; the others are still read.
    sec::WUsuario w;
    EXPECT_TRUE(json::decode(R"({"cedula":123,"nombre":"Luis","titular":true})", w).has_value());
    EXPECT_EQ(w.Cedula, "");
    EXPECT_EQ(w.Nombre, "Luis");
    EXPECT_TRUE(w.Titular);
}
