// Sensor records (`sys-sensors`) and journal entries (`sys-bitacora`) of
// each run, written by background tasks from copies of what they record.
#include "model/core.hpp"
#include "model/registros.hpp"
#include "utils/compresion.hpp"
#include "utils/peso_humano.hpp"

namespace talora::model {

namespace {

Sensor Medida(const Huella& huella, std::int64_t longitud, const std::string& md5) {
    // Works on a copy, so finishing it leaves huella unchanged; the measure covers the run up to
    // this call.
    utils::TiempoProceso hasta_ahora = huella.Duracion;
    hasta_ahora.Finalizar();
    Sensor s;
    s.Funcion = huella.Funcion;
    s.Version = huella.Version;
    s.Duracion = hasta_ahora.Duracion;
    s.Segundos = hasta_ahora.Segundos;
    s.Fecha = json::Time::now();
    s.Costo = utils::PesoHumano(longitud, 2);
    s.Hash = md5;
    return s;
}

}  // namespace

void SensorInit(const Huella& huella, std::int64_t longitud, const std::string& md5) {
    // The insert's answer is dropped; a failure shows only on the query log.
    Core::InsertNOSQL("sys-sensors", db::to_document(Medida(huella, longitud, md5)));
}

void BitacoraInit(const Huella& huella, const security::Usuario& usuario, std::int64_t longitud,
                  const std::string& md5, const std::string& respuesta, const std::string& texto) {
    // Starts from the same measure as SensorInit, then adds the user's login and system.
    Sensor s = Medida(huella, longitud, md5);
    s.Usuario = usuario.Login;
    s.Aplicacion = usuario.Sistema;
    const std::int64_t nivel = usuario.FirmaDigital.Nivel;
    // Level 1 adds the statement in base64; level 2 also adds the compressed answer; any other
    // level records neither.
    if (nivel == 1 || nivel == 2) s.Consulta = json::base64_encode(texto);
    if (nivel == 2) s.Contenido = utils::Comprimir_zip(respuesta);
    Core::InsertNOSQL("sys-bitacora", db::to_document(s));
}

}  // namespace talora::model
