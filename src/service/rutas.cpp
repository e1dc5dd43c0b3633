#include "service/rutas.hpp"

#include "system/ajustes.hpp"

namespace talora::service {

namespace {

// The groups fill in as their handlers come; their order is the matching order.
Status ModuloNomina(http::Router&) { return std::nullopt; }
Status ModulosAPP(http::Router&) { return std::nullopt; }
Status ModulosWebDevel(http::Router&) { return std::nullopt; }

Status ModulosWeb(http::Router& r) {
    if (system::Config().ServidorDesarrollo) return ModulosWebDevel(r);
    return std::nullopt;
}

Status ModulosSeguridad(http::Router&) { return std::nullopt; }

}  // namespace

Status Cargar(http::Router& principal) {
    for (auto grupo : {ModuloNomina, ModulosAPP, ModulosWeb, ModulosSeguridad, Principal})
        if (auto err = grupo(principal)) return err;
    return std::nullopt;
}

Status CargarWs(http::Router&) { return std::nullopt; }

}  // namespace talora::service
