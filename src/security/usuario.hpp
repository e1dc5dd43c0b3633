#pragma once
// Staff accounts (collection `usuario`) and the records nested in them. JSON
// keys marked omit leave empty values out of JSON only: documents always carry
// every field. Where the document key differs from the JSON key the
// difference is part of the stored format (`login`, `descipcion`, `vigencion`...).
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/json.hpp"

namespace talora::security {

struct Perfil {
    std::string Descripcion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("descripcion", &Perfil::Descripcion).omit_empty_in_json()};
    }
};

struct FirmaDigital {
    std::string DireccionMac;
    std::string DireccionIP;
    json::Time Tiempo;
    int64_t Nivel = 0;
    int64_t Vigencia = 0;
    int64_t Duracion = 0;

    static constexpr auto json_fields() {
        return std::tuple{json::field("direccionmac", &FirmaDigital::DireccionMac).omit_empty_in_json(),
                          json::field("direccionip", &FirmaDigital::DireccionIP).omit_empty_in_json(),
                          json::field("tiempo", &FirmaDigital::Tiempo),
                          json::field("nivel", &FirmaDigital::Nivel).omit_empty_in_json(),
                          json::field("vigencia", &FirmaDigital::Vigencia).omit_empty_in_json().doc("vigencion"),
                          json::field("duracion", &FirmaDigital::Duracion).omit_empty_in_json()};
    }
};

struct Privilegio {
    std::string Nombre;
    std::string Descripcion;
    std::string EndPoint;
    std::string Accion;
    std::string Directiva;
    std::string Icono;
    std::string Clase;
    std::string Color;

    static constexpr auto json_fields() {
        return std::tuple{json::field("nombre", &Privilegio::Nombre),
                          json::field("descripcion", &Privilegio::Descripcion),
                          json::field("endpoint", &Privilegio::EndPoint).omit_empty_in_json(),
                          json::field("accion", &Privilegio::Accion),
                          json::field("directiva", &Privilegio::Directiva),
                          json::field("icono", &Privilegio::Icono).omit_empty_in_json(),
                          json::field("clase", &Privilegio::Clase).omit_empty_in_json(),
                          json::field("color", &Privilegio::Color).omit_empty_in_json()};
    }
};

struct SubMenu {
    std::string Url;
    std::string Js;
    std::string Icono;
    std::string Nombre;
    std::string Descripcion;
    std::string Accion;
    std::string Clase;
    std::string Color;
    std::vector<Privilegio> Privilegios;

    static constexpr auto json_fields() {
        return std::tuple{json::field("url", &SubMenu::Url).omit_empty_in_json(),
                          json::field("js", &SubMenu::Js).omit_empty_in_json(),
                          json::field("icono", &SubMenu::Icono).omit_empty_in_json(),
                          json::field("nombre", &SubMenu::Nombre).omit_empty_in_json(),
                          json::field("descripcion", &SubMenu::Descripcion).omit_empty_in_json(),
                          json::field("accion", &SubMenu::Accion).omit_empty_in_json(),
                          json::field("clase", &SubMenu::Clase).omit_empty_in_json(),
                          json::field("color", &SubMenu::Color).omit_empty_in_json(),
                          json::field("Privilegios", &SubMenu::Privilegios).omit_empty_in_json().doc("privilegios")};
    }
};

struct Menu {
    std::string Url;
    std::string Js;
    std::string Icono;
    std::string Nombre;
    std::string Descripcion;  // the only member always written
    std::string Accion;
    std::string Clase;
    std::string Color;
    std::vector<Privilegio> Privilegios;
    std::vector<security::SubMenu> SubMenu;

    static constexpr auto json_fields() {
        return std::tuple{json::field("url", &Menu::Url).omit_empty_in_json(),
                          json::field("js", &Menu::Js).omit_empty_in_json(),
                          json::field("icono", &Menu::Icono).omit_empty_in_json(),
                          json::field("nombre", &Menu::Nombre).omit_empty_in_json(),
                          json::field("descripcion", &Menu::Descripcion),
                          json::field("accion", &Menu::Accion).omit_empty_in_json(),
                          json::field("clase", &Menu::Clase).omit_empty_in_json(),
                          json::field("color", &Menu::Color).omit_empty_in_json(),
                          json::field("Privilegios", &Menu::Privilegios).omit_empty_in_json(),
                          json::field("SubMenu", &Menu::SubMenu).omit_empty_in_json()};
    }
};

struct Rol {
    std::string Id;
    std::string Nombre;
    std::string Descripcion;
    std::vector<security::Menu> Menu;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Rol::Id).omit_empty_in_json(),
                          json::field("nombre", &Rol::Nombre).omit_empty_in_json(),
                          json::field("descripcion", &Rol::Descripcion).omit_empty_in_json().doc("descipcion"),
                          json::field("Menu", &Rol::Menu).omit_empty_in_json()};
    }
};

struct Aplicacion {
    std::string Id;
    std::string Nombre;
    std::string URL;
    std::string Origen;
    std::string Comentario;
    std::string Version;
    std::string Autor;
    security::Rol Rol;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Aplicacion::Id),
                          json::field("nombre", &Aplicacion::Nombre),
                          json::field("url", &Aplicacion::URL),
                          json::field("origen", &Aplicacion::Origen),
                          json::field("comentario", &Aplicacion::Comentario),
                          json::field("version", &Aplicacion::Version),
                          json::field("autor", &Aplicacion::Autor),
                          json::field("Rol", &Aplicacion::Rol)};
    }
};

// Staff user. Also the identity a user token carries and a guarded request
// hands to its handler.
struct Usuario {
    std::string ID;  // the document's own _id, exactly as supplied
    std::string Cedula;
    std::string Nombre;
    std::string Login;
    std::string Correo;
    std::string TipoAcceso;
    std::string Respaldo;
    std::string Expirar;
    std::string Cargo;
    std::string Direccion;
    std::string Sistema;
    std::string Situacion;
    std::string Sucursal;
    std::string Departamento;
    std::string Telefono;
    std::string EndPoint;  // outside service that checks the password instead of `clave`
    std::string Clave;     // SHA-256 digest of the password, never the password
    json::Time FechaCreacion;
    int64_t Estatus = 0;
    std::string Token;
    security::Perfil Perfil;
    security::FirmaDigital FirmaDigital;
    std::vector<security::Aplicacion> Aplicacion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Usuario::ID).omit_empty_in_json().doc("_id"),
                          json::field("cedula", &Usuario::Cedula).omit_empty_in_json(),
                          json::field("nombre", &Usuario::Nombre).omit_empty_in_json(),
                          json::field("usuario", &Usuario::Login).omit_empty_in_json().doc("login"),
                          json::field("correo", &Usuario::Correo).omit_empty_in_json(),
                          json::field("tipoacceso", &Usuario::TipoAcceso).omit_empty_in_json(),
                          json::field("respaldo", &Usuario::Respaldo).omit_empty_in_json(),
                          json::field("expirar", &Usuario::Expirar).omit_empty_in_json(),
                          json::field("cargo", &Usuario::Cargo).omit_empty_in_json(),
                          json::field("direccion", &Usuario::Direccion).omit_empty_in_json(),
                          json::field("sistema", &Usuario::Sistema).omit_empty_in_json(),
                          json::field("situacion", &Usuario::Situacion).omit_empty_in_json(),
                          json::field("sucursal", &Usuario::Sucursal).omit_empty_in_json(),
                          json::field("departamento", &Usuario::Departamento).omit_empty_in_json(),
                          json::field("telefono", &Usuario::Telefono).omit_empty_in_json(),
                          json::field("endpoint", &Usuario::EndPoint).omit_empty_in_json(),
                          json::field("clave", &Usuario::Clave).omit_empty_in_json(),
                          json::field("fechacreacion", &Usuario::FechaCreacion),
                          json::field("estatus", &Usuario::Estatus).omit_empty_in_json(),
                          json::field("token", &Usuario::Token).omit_empty_in_json(),
                          json::field("Perfil", &Usuario::Perfil),
                          json::field("FirmaDigital", &Usuario::FirmaDigital).doc("firmadigital"),
                          json::field("Aplicacion", &Usuario::Aplicacion).omit_empty_in_json()};
    }

    // Store operations on the system database. Passwords are compared as
    // digests inside the query, never read back.

    // Stores the record as a new account: `Clave` becomes its digest and
    // `FechaCreacion` now. An `ID` already taken (the empty one included) fails.
    Status Salvar();
    // Fills the record (first emptied) with the account whose login and
    // digest are these; `clave` is already a digest. No `Clave` is read back.
    Status Validar(std::string_view login, std::string_view clave);
    // By login alone; also leaves out `FirmaDigital`, `Token` and the `Rol`
    // of every application.
    Status ValidarSinClave(std::string_view login);
    // As Validar, leaving out what ValidarSinClave leaves out.
    Status ValidarV2(std::string_view login, std::string_view clave);
    // Replaces the digest of the account with this login and current
    // password (both plain); no match is no error.
    static Status CambiarClave(std::string_view login, std::string_view clave, std::string_view nueva);
    // Every account as a JSON array without `clave`; "null" when there is
    // none and on a database error, which is also returned.
    static std::pair<std::string, Status> Listar();
};

}  // namespace talora::security
