#pragma once
// The token guards placed in front of protected routes.
#include "platform/http/router.hpp"

namespace talora::api {

// User tokens: the token's Usuario becomes the request's user.
http::Handler ValidarToken(http::Handler next);

// Dynamic tokens: any Usuario value passes; no user is handed on.
http::Handler ValidarTokenDinamico(http::Handler next);

}  // namespace talora::api
