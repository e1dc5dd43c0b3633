/*
 * Both calls parse the address with the shared libcurl parser and print a parse failure on the
 * console. They then send it through detail::Enviar on the calling thread's own handle. They
 * differ only when the body breaks off after the final answer's headers.
 */
#include "conect/connect.hpp"

#include "conect/llamada.hpp"
#include "utils/consola.hpp"

namespace talora::conect {

namespace {

Result<detail::Url> Preparar(std::string_view direccion) {
    auto url = detail::Analizar(direccion);
    if (!url) utils::Println(url.error().message);
    return url;
}

}  // namespace

Result<Respuesta> Connect::Conection(std::string_view metodo, std::string_view direccion,
                                     std::string_view cuerpo) const {
    auto url = Preparar(direccion);
    if (!url) return std::unexpected(std::move(url.error()));
    auto envio = detail::Enviar(metodo, url->get(), cuerpo);
    if (!envio) return std::unexpected(std::move(envio.error()));
    // lectura is dropped here, so a cut-off body comes back as a success with whatever bytes
    // arrived.
    return Respuesta{std::move(envio->cuerpo), envio->estado};
}

Result<std::string> Connect::ConectionImg(std::string_view metodo, std::string_view direccion,
                                          std::string_view cuerpo) const {
    auto url = Preparar(direccion);
    if (!url) return std::unexpected(std::move(url.error()));
    auto envio = detail::Enviar(metodo, url->get(), cuerpo);
    if (!envio) return std::unexpected(std::move(envio.error()));
    // lectura is set only when the headers were complete and the transfer failed afterwards, so
    // the partial bytes are discarded.
    if (envio->lectura) return std::unexpected(std::move(*envio->lectura));
    return std::move(envio->cuerpo);
}

}  // namespace talora::conect
