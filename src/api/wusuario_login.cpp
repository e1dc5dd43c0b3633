// The logins that issue tokens: staff users checked against their stored
// digest or by the outside service named in their account, and web users.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/cabeceras.hpp"
#include "api/wusuario.hpp"
#include "conect/connect.hpp"
#include "platform/db/record_bson.hpp"
#include "security/jwt.hpp"
#include "security/reclamaciones.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "utils/cifrado.hpp"
#include "utils/consola.hpp"

namespace talora::api {

namespace {

constexpr json::Duration VigenciaToken = std::chrono::hours(8);

enum class Version { V1, V2 };

// The one refusal of every login path, whatever failed.
void Rechazar(http::ResponseWriter& w) {
    w.set_header("Content-Type", "application/text");
    w.write_header(403);
    w.write("Usuario y clave no validas\n");
}

void Responder(http::ResponseWriter& w, const security::RespuestaToken& respuesta) {
    w.write_header(200);
    w.write(json::encode(respuesta));
}

// The service's answer body when it accepted the password (a 2xx answer);
// none when it refused or could not be reached.
std::optional<std::string> VerificarFuera(const std::string& direccion, const ConectUsers& datos) {
    const WUsuario cuerpo{datos.Nombre, datos.Clave};
    auto respuesta = conect::Connect{}.Conection("POST", direccion, json::encode(cuerpo));
    if (!respuesta || respuesta->Estado < 200 || respuesta->Estado > 299) return std::nullopt;
    return std::move(respuesta->Cuerpo);
}

// The bytes as a bracketed list of their decimal values: "[123 34 111]".
std::string ListaDeBytes(std::string_view bytes) {
    std::string out = "[";
    for (unsigned char b : bytes) {
        if (out.size() > 1) out.push_back(' ');
        out += std::to_string(b);
    }
    out.push_back(']');
    return out;
}

void TrazarInicio(const std::string& login, const http::Request& r) {
    TrazaUser traza;
    traza.Usuario = login;
    traza.Fecha = json::Time::now();
    traza.Log = "Inicio de sesión";
    traza.Documento = "Usuario";
    traza.IP = std::string(DireccionCliente(r));
    auto base = system::BaseDeSistema();
    if (!base) return;  // not reached: the login was just checked in it
    auto documento = db::to_document(traza);
    if (!documento) {
        system::Err(documento.error());
        return;
    }
    if (auto insertado = base->insert_one("traza", *documento); !insertado) system::Err(insertado.error());
}

void Ingresar(http::ResponseWriter& w, http::Request& r, Version version) {
    if (Cabecera(w, r)) return;
    ConectUsers datos;
    utils::Error(json::decode(r.body.view(), datos));

    security::Usuario cuenta;
    if (cuenta.ValidarSinClave(datos.Nombre)) return Rechazar(w);

    if (!cuenta.EndPoint.empty()) {
        auto cuerpo = VerificarFuera(cuenta.EndPoint, datos);
        if (!cuerpo) return Rechazar(w);
        if (version == Version::V2) utils::Println(ListaDeBytes(*cuerpo));
        // The record of the lookup by login: no secrets and no roles in the token.
        return Responder(w, {security::GenerarJWT(VigenciaToken, cuenta), json::Value(json::base64_encode(*cuerpo))});
    }

    security::Usuario usuario;
    const std::string digest = utils::GenerarHash256(datos.Clave);
    system::Err(version == Version::V2 ? usuario.ValidarV2(datos.Nombre, digest)
                                       : usuario.Validar(datos.Nombre, digest));
    if (usuario.Login.empty()) return Rechazar(w);
    const security::RespuestaToken respuesta{security::GenerarJWT(VigenciaToken, usuario), json::Value("")};
    TrazarInicio(cuenta.Login, r);
    Responder(w, respuesta);
}

}  // namespace

std::string_view DireccionCliente(const http::Request& r) {
    const std::string_view direccion = r.remote_address;
    return direccion.substr(0, direccion.find(':'));
}

void WUsuario::Login(http::ResponseWriter& w, http::Request& r) { Ingresar(w, r, Version::V1); }

void WUsuario::LoginV2(http::ResponseWriter& w, http::Request& r) { Ingresar(w, r, Version::V2); }

void WUsuario::LoginW(http::ResponseWriter& w, http::Request& r) {
    CabeceraW(w, r);
    security::WUsuario datos;
    utils::Error(json::decode(r.body.view(), datos));

    security::WUsuario usuario;
    if (usuario.WValidar(datos.Cedula, utils::GenerarHash256(datos.Clave))) {
        utils::Println("Error en la conexion del usuario");
        return Rechazar(w);
    }
    // A web user without identity card or component gets an empty answer.
    if (usuario.Cedula.empty() || usuario.Componente.empty()) return;
    usuario.Clave.clear();
    Responder(w, {security::WGenerarJWT(VigenciaToken, usuario), nullptr});
}

}  // namespace talora::api
