#pragma once
// Runs PHP scripts of the default web site through the command-line
// interpreter. Built when `server_php` is on; no listener routes to it, since
// every listener serves one of the two routers.
#include "platform/http/router.hpp"

namespace talora::service {

http::Handler EjecutorPHP();

}  // namespace talora::service
