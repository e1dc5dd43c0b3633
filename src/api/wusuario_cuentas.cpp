// Staff accounts over HTTP: creation, listing, password change, the token
// test and the cross-origin preflight answer.
#include "api/cabeceras.hpp"
#include "api/wusuario.hpp"
#include "security/usuario.hpp"
#include "utils/consola.hpp"
#include "utils/mensajes.hpp"

namespace talora::api {

namespace {

void Escribir(http::ResponseWriter& w, int estado, const utils::Mensajes& m) {
    w.write_header(estado);
    w.write(json::encode(m));
}

}  // namespace

void WUsuario::Crear(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    // Where and when it was created, unless the body says otherwise.
    security::Usuario usuario;
    usuario.FirmaDigital.DireccionIP = std::string(DireccionCliente(r));
    usuario.FirmaDigital.Tiempo = json::Time::now();
    usuario.FechaCreacion = usuario.FirmaDigital.Tiempo;
    utils::Error(json::decode(r.body.view(), usuario));

    utils::Mensajes m;
    int estado = 200;
    if (const Status error = usuario.Salvar()) {
        estado = 403;
        m.Msj = error->message;
        m.Tipo = 1;
        utils::Println("Err: ", error->message);
    } else {
        m.Msj = "Usuario creado";
        m.Tipo = 0;
    }
    m.Fecha = json::Time::now();
    Escribir(w, estado, m);
}

void WUsuario::Listar(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    // A database error lists nothing ("null") and is not reported.
    const auto lista = security::Usuario::Listar();
    w.write_header(200);
    w.write(lista.first);
}

void WUsuario::CambiarClave(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    api::Clave datos;
    utils::Error(json::decode(r.body.view(), datos));

    // A wrong current password changes nothing and is still a success.
    utils::Mensajes m;
    if (const Status error = security::Usuario::CambiarClave(datos.Login, datos.Actual, datos.Nueva)) {
        m.Tipo = 0;
        m.Msj = error->message;
    } else {
        m.Tipo = 1;
    }
    Escribir(w, 200, m);
}

void WUsuario::Autorizado(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    utils::Mensajes m;
    m.Tipo = 1;
    m.Msj = "Acceso Autorizado";
    Escribir(w, 200, m);
}

void WUsuario::Opciones(http::ResponseWriter& w, http::Request& r) {
    CabeceraW(w, r);
    w.write_header(200);
    w.write("Saludos");
}

}  // namespace talora::api
