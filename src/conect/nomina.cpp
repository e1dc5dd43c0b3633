/*
 * Parses the payroll base once, composes the client's part under it and relays the call, folding
 * every failure into Relevo::error.
 */
#include "conect/nomina.hpp"

#include "conect/connect.hpp"
#include "system/ajustes.hpp"
#include "utils/consola.hpp"

namespace talora::conect {

namespace {

// The settings never change after start-up, so the base is parsed once.
const Result<Base>& BaseNomina() {
    static const Result<Base> base = Base::Leer(system::Config().HostNomina);
    return base;
}

}  // namespace

Relevo LlamarNomina(std::string_view metodo, std::string_view parte, Parte modo, std::string_view cuerpo) {
    const auto& base = BaseNomina();
    if (!base) {
        utils::Println(base.error().message);
        // A base that failed to parse fails every call with the same error, printed each time.
        return {{}, base.error()};
    }
    auto direccion = base->Componer(parte, modo);
    if (!direccion) {
        if (direccion.error().motivo == Rechazo::Malformada) {
            utils::Println(direccion.error().texto);
            return {{}, Error{std::move(direccion.error().texto)}};
        }
        // A refused part is not printed; its text is both the body and the error.
        return {direccion.error().texto, Error{direccion.error().texto}};
    }
    auto respuesta = Connect{}.Conection(metodo, *direccion, cuerpo);
    if (!respuesta) return {{}, std::move(respuesta.error())};
    // The status code is dropped: any answer, whatever its status, counts as success with its
    // body.
    return {std::move(respuesta->Cuerpo), std::nullopt};
}

}  // namespace talora::conect
