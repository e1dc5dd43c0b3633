#pragma once
// The login handler record: account creation, the logins that issue tokens,
// password change, listing and the token test. Each route group that uses it
// creates one record, shared by its routes; the handlers never touch its
// fields, so concurrent requests share nothing through it.
#include <string>
#include <string_view>
#include <tuple>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/json/json.hpp"
#include "utils/tiempo_proceso.hpp"

namespace talora::api {

struct WUsuario {
    std::string CodUsuario;
    std::string Clave;

    // Also the body sent to a delegated password check.
    static constexpr auto json_fields() {
        return std::tuple{json::field("codUsuario", &WUsuario::CodUsuario), json::field("clave", &WUsuario::Clave)};
    }

    // Accounts (wusuario_cuentas.cpp).
    void Crear(http::ResponseWriter& w, http::Request& r);
    void Listar(http::ResponseWriter& w, http::Request& r);
    void CambiarClave(http::ResponseWriter& w, http::Request& r);
    void Autorizado(http::ResponseWriter& w, http::Request& r);
    void Opciones(http::ResponseWriter& w, http::Request& r);

    // Logins (wusuario_login.cpp).
    void Login(http::ResponseWriter& w, http::Request& r);
    void LoginV2(http::ResponseWriter& w, http::Request& r);
    void LoginW(http::ResponseWriter& w, http::Request& r);

    // The dynamic login through a stored definition (wusuario_access.cpp).
    void Access(http::ResponseWriter& w, http::Request& r);
};

// The client address of logins and accounts: the remote address up to its
// first ":" (for an IPv4 peer, its dotted address).
std::string_view DireccionCliente(const http::Request& r);

// Body of Login and LoginV2: the login name travels in `nombre`.
struct ConectUsers {
    std::string Nombre;
    std::string Cedula;
    std::string Clave;
    std::string Login;
    std::string EndPoint;
    std::string Conexion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("nombre", &ConectUsers::Nombre),   json::field("cedula", &ConectUsers::Cedula),
                          json::field("clave", &ConectUsers::Clave),     json::field("login", &ConectUsers::Login),
                          json::field("endpoint", &ConectUsers::EndPoint),
                          json::field("conexion", &ConectUsers::Conexion)};
    }
};

// Body of CambiarClave; `repetir` and `correo` are read and not used.
struct Clave {
    std::string Login;
    std::string Actual;  // the current password, `clave`
    std::string Nueva;
    std::string Repetir;
    std::string Correo;

    static constexpr auto json_fields() {
        return std::tuple{json::field("login", &Clave::Login),     json::field("clave", &Clave::Actual),
                          json::field("nueva", &Clave::Nueva),     json::field("repetir", &Clave::Repetir),
                          json::field("correo", &Clave::Correo)};
    }
};

// One document of `traza` per successful local login.
struct TrazaUser {
    std::string ID;
    std::string Usuario;
    json::Time Fecha;
    std::string Log;
    std::string Documento;
    std::string IP;
    json::Value Accion;
    std::string Resultado;
    utils::TiempoProceso Duracion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &TrazaUser::ID),           json::field("usuario", &TrazaUser::Usuario),
                          json::field("fecha", &TrazaUser::Fecha),     json::field("log", &TrazaUser::Log),
                          json::field("documento", &TrazaUser::Documento), json::field("ip", &TrazaUser::IP),
                          json::field("accion", &TrazaUser::Accion),   json::field("rs", &TrazaUser::Resultado),
                          json::field("Duracion", &TrazaUser::Duracion)};
    }
};

}  // namespace talora::api
