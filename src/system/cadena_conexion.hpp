#pragma once
// The connection record: one database the server talks to, by id. Its JSON
// keys and its document keys (collection `sys-drivers`) are the same.
#include <string>
#include <tuple>

#include "platform/db/sql_open.hpp"
#include "platform/json/record.hpp"

namespace talora::system {

struct CadenaDeConexion {
    std::string ID;
    std::string Driver;
    std::string Usuario;
    std::string Basedatos;
    std::string Clave;
    std::string Host;
    std::string Puerto;
    std::string SUrl;
    std::string Descripcion;
    bool Estatus = false;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &CadenaDeConexion::ID),
                          json::field("driver", &CadenaDeConexion::Driver),
                          json::field("usuario", &CadenaDeConexion::Usuario),
                          json::field("basedatos", &CadenaDeConexion::Basedatos),
                          json::field("clave", &CadenaDeConexion::Clave),
                          json::field("host", &CadenaDeConexion::Host),
                          json::field("puerto", &CadenaDeConexion::Puerto),
                          json::field("url", &CadenaDeConexion::SUrl),
                          json::field("descripcion", &CadenaDeConexion::Descripcion),
                          json::field("estatus", &CadenaDeConexion::Estatus)};
    }

    // The fields the database openers take.
    db::ConnectionFields Campos() const { return db::ConnectionFields{Usuario, Basedatos, Clave, Host, Puerto}; }

    // "ID@Host/Basedatos", the origin shown in the status table.
    std::string Origen() const { return ID + "@" + Host + "/" + Basedatos; }
};

// An entry of the driver catalogue shown to the administration console.
struct ManejadorDeConexiones {
    std::string ID;
    std::string Nombre;
    std::string Descripcion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &ManejadorDeConexiones::ID),
                          json::field("nombre", &ManejadorDeConexiones::Nombre),
                          json::field("descripcion", &ManejadorDeConexiones::Descripcion)};
    }
};

}  // namespace talora::system
