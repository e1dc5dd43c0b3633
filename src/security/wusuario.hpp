#pragma once
// Web users (collection `wusuario`), who log in with their identity-card
// number. Other systems write these documents; the server only reads them.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "security/usuario.hpp"

namespace talora::security {

// A person on whose behalf a web user acts.
struct WCausante {
    std::string Cedula;
    std::string Nombre;
    std::string Apellido;
    std::string Componente;
    std::string Grado;

    static constexpr auto json_fields() {
        return std::tuple{json::field("cedula", &WCausante::Cedula), json::field("nombre", &WCausante::Nombre),
                          json::field("apellido", &WCausante::Apellido),
                          json::field("componente", &WCausante::Componente), json::field("grado", &WCausante::Grado)};
    }
};

struct WUsuario {
    std::string ID;  // an ordinary field; the database assigns the document's _id
    std::string Cedula;
    std::string Nombre;
    std::string Apellido;
    std::vector<WCausante> Causante;
    std::string Login;
    std::string Clave;
    std::string Correo;
    json::Time FechaCreacion;
    int64_t Estatus = 0;
    std::string Situacion;
    std::string Parentesco;
    std::string Componente;
    std::string Sexo;
    std::string Grado;
    security::Rol Rol;
    std::string Token;
    security::Perfil Perfil;
    security::FirmaDigital FirmaDigital;
    std::string Telefono;
    std::string EndPoint;
    bool Titular = false;
    bool Sobreviviente = false;
    bool Empleado = false;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &WUsuario::ID).omit_empty_in_json(),
                          json::field("cedula", &WUsuario::Cedula),
                          json::field("nombre", &WUsuario::Nombre),
                          json::field("apellido", &WUsuario::Apellido),
                          json::field("causante", &WUsuario::Causante).omit_empty_in_json(),
                          json::field("usuario", &WUsuario::Login).doc("login"),
                          json::field("clave", &WUsuario::Clave).omit_empty_in_json(),
                          json::field("correo", &WUsuario::Correo),
                          json::field("fechacreacion", &WUsuario::FechaCreacion),
                          json::field("estatus", &WUsuario::Estatus),
                          json::field("situacion", &WUsuario::Situacion).omit_empty_in_json(),
                          json::field("parentesco", &WUsuario::Parentesco).omit_empty_in_json(),
                          json::field("componente", &WUsuario::Componente),
                          json::field("sexo", &WUsuario::Sexo),
                          json::field("grado", &WUsuario::Grado),
                          json::field("Roles", &WUsuario::Rol).doc("roles"),
                          json::field("token", &WUsuario::Token).omit_empty_in_json(),
                          json::field("Perfil", &WUsuario::Perfil).doc("perfil"),
                          json::field("FirmaDigital", &WUsuario::FirmaDigital).doc("firmadigital"),
                          json::field("telefono", &WUsuario::Telefono).omit_empty_in_json(),
                          json::field("endpoint", &WUsuario::EndPoint).omit_empty_in_json(),
                          json::field("titular", &WUsuario::Titular).omit_empty_in_json(),
                          json::field("sobreviviente", &WUsuario::Sobreviviente).omit_empty_in_json(),
                          json::field("empleado", &WUsuario::Empleado).omit_empty_in_json()};
    }

    // Fills the record (first emptied) with the web user whose `cedula` and
    // digest are these; `clave` is already a digest. `Clave`, `FirmaDigital`
    // and `Token` are not read back; the role is.
    Status WValidar(std::string_view cedula, std::string_view clave);
};

}  // namespace talora::security
