#pragma once
// The outbound HTTP connector: returns each answer to its caller and keeps no
// state between calls, so any number of relays run in parallel.
//
//   auto r = conect::Connect{}.Conection("POST", "https://host/api", "{}");
//   if (r) use(r->Cuerpo, r->Estado);
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace talora::conect {

struct Respuesta {
    std::string Cuerpo;  // the answer's body bytes
    long Estado = 0;     // its status code, whatever it is
};

struct Connect {
    // A POST with `cuerpo` when `metodo` is exactly "POST", a GET without body
    // otherwise. A malformed address is printed on the console and returned as
    // the error; so is a call that got no answer. A body that breaks off is
    // returned as far as it was read, without error.
    Result<Respuesta> Conection(std::string_view metodo, std::string_view direccion, std::string_view cuerpo) const;

    // The same call for the image relay: a body that breaks off is an error.
    Result<std::string> ConectionImg(std::string_view metodo, std::string_view direccion,
                                     std::string_view cuerpo) const;
};

}  // namespace talora::conect
