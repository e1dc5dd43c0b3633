#pragma once
// The route table: every route of the main router, in registration order,
// and the routes of the WebSocket router.
#include "platform/error.hpp"
#include "platform/http/router.hpp"

namespace talora::service {

// Registers the groups on the main router in their order: ModuloNomina,
// ModulosAPP, ModulosWeb (+ ModulosWebDevel when `server_dev` is on),
// ModulosSeguridad, and last Principal (the static sites).
Status Cargar(http::Router& principal);

// The WebSocket routes.
Status CargarWs(http::Router& ws);

// The static sites, the catch-all answers and TRACE; registered last.
Status Principal(http::Router& principal);

}  // namespace talora::service
