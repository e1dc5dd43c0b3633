// The answer cache of definitions with `cache` 1 (collection `sys-cache`):
// answers stored compressed under the MD5 of their statement, never updated
// or removed by the server.
#include "model/core.hpp"
#include "model/registros.hpp"
#include "system/registro.hpp"
#include "utils/compresion.hpp"
#include "utils/peso_humano.hpp"
#include "utils/segundo_plano.hpp"

namespace talora::model {

// Returns the stored answer decompressed, or nothing. Every failure reads as a miss: caching off,
// no system base, a filter that cannot be built, a failed lookup, no matching document, or a
// document that does not decode. The caller then runs the statement itself.
std::optional<std::string> Core::validarCache(const std::string& clave) const {
    if (Cache != 1) return std::nullopt;
    const auto base = system::BaseDeSistema();
    if (!base) return std::nullopt;
    auto filtro = db::BsonBuilder().append_string("patron", clave).finish();
    if (!filtro) return std::nullopt;
    auto documento = base->find_one("sys-cache", *filtro);
    if (!documento || !*documento) return std::nullopt;
    XCache entrada;
    if (db::from_document(**documento, entrada)) return std::nullopt;
    return utils::Descomprimir_zip(entrada.Contenido);
}

// The fingerprint is taken and the key moved into the task here, so the background work reads none
// of this Core after the call returns.
void Core::GuardarCache(std::string clave, const std::string& respuesta) const {
    if (Cache != 1) return;
    utils::EnSegundoPlano(
        [huella = HuellaDe(), clave = std::move(clave), respuesta] { cargarCache(huella, clave, respuesta); });
}

void cargarCache(const Huella& huella, const std::string& clave, const std::string& respuesta) {
    // This is checked again because the function can also be called without going through
    // GuardarCache.
    if (huella.Cache != 1) return;
    XCache entrada;
    entrada.Patron = clave;
    entrada.Contenido = utils::Comprimir_zip(respuesta);
    // The size is measured on the compressed content, not on the answer.
    entrada.Peso = utils::PesoHumano(static_cast<std::int64_t>(entrada.Contenido.size()), 2);
    entrada.Origen.hex = huella.ID;
    entrada.Funcion = huella.Funcion;
    Core::InsertNOSQL("sys-cache", db::to_document(entrada));
}

}  // namespace talora::model
