#pragma once
// The message envelope most handlers answer with. All five keys are always
// written: an unset time as the zero time, an unset payload as null.
#include <string>
#include <tuple>

#include "platform/json/json.hpp"

namespace talora::utils {

struct Mensajes {
    std::string Msj;
    int Tipo = 0;  // outcome code: 1 success, 0 failure, others per handler
    json::Time Fecha;
    int Responsable = 0;
    json::Value Contenido;  // list, record or text

    static constexpr auto json_fields() {
        return std::tuple{json::field("msj", &Mensajes::Msj), json::field("tipo", &Mensajes::Tipo),
                          json::field("fecha", &Mensajes::Fecha), json::field("responsable", &Mensajes::Responsable),
                          json::field("contenido", &Mensajes::Contenido)};
    }
};

}  // namespace talora::utils
