#include "talorad/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/http/listener.hpp"
#include "platform/http/runtime.hpp"
#include "security/llaves.hpp"
#include "service/rutas.hpp"
#include "system/ajustes.hpp"
#include "system/conexiones.hpp"
#include "system/tabla_estado.hpp"
#include "talorad/compilacion.hpp"
#include "utils/consola.hpp"

namespace talora::talorad {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<http::Router> router_principal;
std::shared_ptr<http::Router> router_ws;

struct Oyente {
    const char* nombre;
    std::string puerto;
    std::shared_ptr<http::Router> router;
    std::chrono::seconds tiempo;
    std::optional<http::TlsFiles> tls;
    const char* descripcion;
};

// Creates the listener and appends its row; the row says "OK" because it is
// written before the listener binds.
std::unique_ptr<http::Listener> Crear(const Oyente& o) {
    http::ListenerConfig c;
    c.address = ":" + o.puerto;
    c.tls = o.tls;
    c.read_timeout = o.tiempo;
    c.write_timeout = o.tiempo;
    c.router = o.router;
    c.max_body_bytes = static_cast<std::uint64_t>(system::Config().LimiteCuerpoMB) << 20;
    system::TablaDeEstado::instancia().Agregar(o.nombre, "Puerto:" + o.puerto, o.descripcion, "OK");
    return std::make_unique<http::Listener>(std::move(c));
}

// A background listener serves until the process ends; a failure to bind
// or a later error ends it silently.
void Iniciar(const Oyente& o) {
    std::shared_ptr<http::Listener> l = Crear(o);
    std::thread([l] { [[maybe_unused]] auto err = l->serve(); }).detach();
}

const http::TlsFiles kParApp{"signature/talora.app.crt", "signature/talora.app.key"};

void ActivarServiciosHttp() {
    const auto& a = system::Config();
    router_ws = std::make_shared<http::Router>(http::PathPolicy::redirect_to_clean);
    if (auto err = service::CargarWs(*router_ws)) Fatal(err->message);
    Iniciar({"https.chat", a.PuertoChat, router_ws, 300s, http::TlsFiles{a.CertificadoChat, a.ClaveChat},
             "Websocket de conexiones"});
    if (a.ServidorDesarrollo)
        Iniciar({"https.dev", a.PuertoDesarrollo, router_principal, 300s, kParApp, "Servidor de desarrollo"});
    if (a.ServidorPHP) Iniciar({"php-cgi", "8087", router_principal, 300s, kParApp, "Servidor de php"});
}

}  // namespace

void Fatal(const std::string& texto) {
    const time_t ahora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&ahora, &tm);
    char fecha[32];
    std::strftime(fecha, sizeof fecha, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string linea = fecha + texto;
    if (linea.empty() || linea.back() != '\n') linea += '\n';
    std::fflush(stdout);
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, linea.data(), linea.size());
    std::_Exit(1);
}

void Run() {
    // The signing key pair comes first: nothing has started yet if it fails.
    if (auto err = security::GenerarLlaves()) Fatal(err->message);

    // 1. settings
    if (system::LeerConfiguracion()) Fatal("Error iniciando configuracion talora.ini");
    const auto& a = system::Config();
    http::configure_runtime({.io_threads = 0, .workers = static_cast<unsigned>(a.HilosTrabajo)});

    // 2. the route table
    router_principal = std::make_shared<http::Router>(http::PathPolicy::as_received);
    if (auto err = service::Cargar(*router_principal)) Fatal(err->message);

    // 3. the start-up line
    utils::PrintColor(utils::ColorVerde, std::string("Talora Server ") + Version);

    // 4. plain HTTP
    if (a.ServidorHTTP) Iniciar({"http", a.PuertoHTTP, router_principal, 180s, std::nullopt, "Servidor produccion"});

    // 5. WebSocket, development and PHP listeners
    ActivarServiciosHttp();

    // 6. the main listener, started last
    auto https = Crear({"https", a.PuertoHTTPS, router_principal, 1800s,
                        http::TlsFiles{a.CertificadoHTTPS, a.ClaveHTTPS}, "Servidor seguro"});

    // 7. the connections
    system::Conections::Load();

    // 8. serve until it fails
    auto err = https->serve();
    Fatal(err ? err->message : "el servidor https se detuvo");
}

}  // namespace talora::talorad
