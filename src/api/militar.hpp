#pragma once
// The payroll module: directives of the payroll host.
#include <string>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace talora::api {

struct Militar {
    std::string Frase;
    int Tipo = 0;

    // GET host_nomina + "directiva", answered through SalidaWeb.
    void ConsultarDirectiva(http::ResponseWriter& w, http::Request& r);
    // GET host_nomina + "dtdirectiva/" + {id}; always 200, a failure goes to the system log.
    void ConsultarDetalleDirectiva(http::ResponseWriter& w, http::Request& r);
};

}  // namespace talora::api
