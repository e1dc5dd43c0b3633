#pragma once
// One outbound HTTP call on the calling thread's own libcurl handle.
#include <string>
#include <string_view>

#include "conect/curl_url.hpp"
#include "platform/error.hpp"

namespace talora::conect::detail {

struct Envio {
    std::string cuerpo;  // the answer's body as far as it was read
    long estado = 0;     // the answer's status code
    Status lectura;      // the body broke off after the answer had begun
};

struct Opciones {
    // Proxies of the process environment (http_proxy, no_proxy, ...) apply.
    bool proxy_del_entorno = false;
};

// POST with `cuerpo` when `metodo` is exactly "POST", otherwise GET without
// body; Content-Type "application/json; charset=UTF-8". Connect and total
// time are bounded by `[servidor] outbound_timeout`. Fails only when no
// answer came (the error names the method and the address).
Result<Envio> Enviar(std::string_view metodo, const CURLU* url, std::string_view cuerpo, Opciones opciones = {});

}  // namespace talora::conect::detail
