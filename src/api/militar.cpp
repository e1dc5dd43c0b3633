/*
 * Relays directive queries to the payroll host after the common screening. The list answers 403 or
 * 200 through SalidaWeb. The detail answers 200 whatever happens, with a body only on success.
 */
#include "api/militar.hpp"

#include "api/cabeceras.hpp"
#include "conect/nomina.hpp"
#include "system/log.hpp"

namespace talora::api {

void Militar::ConsultarDirectiva(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    auto relevo = conect::LlamarNomina("GET", "directiva", conect::Parte::Ruta);
    SalidaWeb(w, r, relevo.error, relevo.cuerpo);
}

void Militar::ConsultarDetalleDirectiva(http::ResponseWriter& w, http::Request& r) {
    if (Cabecera(w, r)) return;
    std::string ruta = "dtdirectiva/";
    ruta += r.path_var("id");
    auto relevo = conect::LlamarNomina("GET", ruta, conect::Parte::Ruta);
    system::Err(relevo.error);
    w.write_header(200);
    if (!relevo.error) w.write(relevo.cuerpo);
}

}  // namespace talora::api
