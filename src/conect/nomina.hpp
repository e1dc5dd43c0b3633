#pragma once
// Calls to the payroll host: `[nomina] host_nomina` followed by a path.
#include <string>
#include <string_view>

#include "conect/direccion.hpp"
#include "platform/error.hpp"

namespace talora::conect {

struct Relevo {
    std::string cuerpo;  // the answer's bytes; the refusal's text when the path was refused
    Status error;        // no answer: malformed or refused address, or failed call
};

// Sends `metodo` to host_nomina + `parte` (see Connect::Conection). A
// malformed address is printed on the console; a part that would leave the
// host is refused without any call.
Relevo LlamarNomina(std::string_view metodo, std::string_view parte, Parte modo, std::string_view cuerpo = {});

}  // namespace talora::conect
