// The outbound request bridge of the panel: relays to the payroll host and
// the image relay.
#include "api/cabeceras.hpp"
#include "api/panel.hpp"
#include "conect/connect.hpp"
#include "conect/nomina.hpp"
#include "conect/web_data.hpp"
#include "platform/http/mime_sniff.hpp"
#include "utils/consola.hpp"

namespace talora::api {

void WPanel::SendRequestGet(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    // The path variable holds the decoded path only; the query is not relayed.
    auto relevo = conect::LlamarNomina("GET", r.path_var("url"), conect::Parte::Ruta);
    SalidaWeb(w, r, relevo.error, relevo.cuerpo);
}

void WPanel::SendRequestPost(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    conect::WebData datos;
    utils::Error(json::decode(r.body.view(), datos));
    auto relevo = conect::LlamarNomina("POST", datos.Url, conect::Parte::RutaYConsulta, datos.Data);
    SalidaWeb(w, r, relevo.error, relevo.cuerpo);
}

void WPanel::SendRequestPostFoto(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    conect::WebData datos;
    if (auto err = json::decode(r.body.view(), datos)) {
        utils::Error(err);
        http::write_error(w, 400, "Error decoding request");
        return;
    }
    // The absolute address as given; `data` is never sent.
    auto imagen = conect::Connect{}.ConectionImg("GET", datos.Url, {});
    if (!imagen) {
        http::write_error(w, 500, imagen.error().message);
        return;
    }
    if (const std::string_view tipo = http::detect_content_type(*imagen); tipo.starts_with("image/")) {
        w.set_header("Content-Type", tipo);
        w.set_header("Content-Length", std::to_string(imagen->size()));
        w.write_header(200);
        w.write(*imagen);
        return;
    }
    SalidaWeb(w, r, std::nullopt, *imagen);
}

}  // namespace talora::api
