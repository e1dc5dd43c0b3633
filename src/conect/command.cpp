/*
 * Sends one request through detail::Enviar and keeps its outcome in the record. Both fields are
 * cleared first, so they hold only this call's failure or body; an unparsable address is printed
 * and stored as Error.
 */
#include "conect/command.hpp"

#include "conect/llamada.hpp"
#include "utils/consola.hpp"

namespace talora::conect::command {

void Connect::Conection(std::string_view metodo, std::string_view direccion, std::string_view cuerpo) {
    Error.clear();
    Bytes.clear();
    auto url = detail::Analizar(direccion);
    if (!url) {
        utils::Println(url.error().message);
        Error = std::move(url.error().message);
        return;
    }
    utils::Println(direccion);
    auto envio = detail::Enviar(metodo, url->get(), cuerpo, {.proxy_del_entorno = true});
    if (!envio) {
        Error = std::move(envio.error().message);
        return;
    }
    Bytes = std::move(envio->cuerpo);
}

}  // namespace talora::conect::command
