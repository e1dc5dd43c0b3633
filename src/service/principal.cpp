#include "api/cabeceras.hpp"
#include "platform/http/file_server.hpp"
#include "service/php.hpp"
#include "service/rutas.hpp"
#include "system/ajustes.hpp"

namespace talora::service {

namespace {
http::Handler ejecutor_php;
}  // namespace

Status Principal(http::Router& r) {
    auto sitio = [&](std::string host, std::string prefijo, std::string directorio,
                     std::vector<std::string> metodos = {}) {
        http::Route ruta;
        ruta.host = std::move(host);
        ruta.path = prefijo;
        ruta.prefix = true;
        ruta.methods = std::move(metodos);
        ruta.handler = http::file_server(std::move(directorio), std::move(prefijo));
        ruta.on_io_thread = true;  // the file server only waits on the local disk
        return r.add(std::move(ruta));
    };
    if (auto e = sitio("", "/consola", "public_web/consola")) return e;
    if (auto e = sitio("", "/cdn", "public_web/err")) return e;
    for (auto& s : system::CargarSubDominios())
        if (auto e = sitio(s.Host, "/", s.Directorio)) return e;
    if (auto e = sitio("", "/", "public_web/www", {"GET", "POST"})) return e;

    // Every other method on "/" itself: the common headers and an empty 200.
    http::Route raiz;
    raiz.path = "/";
    raiz.handler = [](http::ResponseWriter& w, http::Request& req) {
        if (!api::Cabecera(w, req)) w.write_header(200);
    };
    raiz.on_io_thread = true;  // headers only: nothing to wait for
    if (auto e = r.add(std::move(raiz))) return e;

    http::Route trace;
    trace.path = "/";
    trace.prefix = true;
    trace.methods = {"TRACE"};
    trace.handler = [](http::ResponseWriter& w, http::Request&) { w.write_header(405); };
    trace.on_io_thread = true;
    if (auto e = r.add(std::move(trace))) return e;

    // Built when switched on, but attached to no listener.
    if (system::Config().ServidorPHP) ejecutor_php = EjecutorPHP();
    return std::nullopt;
}

}  // namespace talora::service
