#pragma once
// The trace of one long operation (function runs, scheduled tasks), kept in
// the system database and read back by the task lookup.
#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/json.hpp"
#include "utils/tiempo_proceso.hpp"

namespace talora::utils {

struct Traza {
    std::string ID;
    std::string Usuario;
    json::Time Inicio;
    json::Time Fin;
    std::string Log;
    std::string Documento;
    std::string IP;
    std::string Base;
    json::Value Mensaje;
    std::string Resultado;
    json::Value Opcional;
    TiempoProceso Duracion;
    int Estatus = 0;
    std::string PesoHumano;
    int64_t Peso = 0;
    double Segundos = 0;

    // The document keys equal the JSON keys except for the seconds, stored as
    // "segundos" but written as "segundo" in JSON; the document encoder reads
    // the second key of each field.
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Traza::ID),
                          json::field("usuario", &Traza::Usuario),
                          json::field("inicio", &Traza::Inicio),
                          json::field("fin", &Traza::Fin),
                          json::field("log", &Traza::Log),
                          json::field("documento", &Traza::Documento),
                          json::field("ip", &Traza::IP),
                          json::field("base", &Traza::Base),
                          json::field("msj", &Traza::Mensaje),
                          json::field("rs", &Traza::Resultado),
                          json::field("opt", &Traza::Opcional),
                          json::field("Duracion", &Traza::Duracion),
                          json::field("estatus", &Traza::Estatus),
                          json::field("pesohumano", &Traza::PesoHumano),
                          json::field("peso", &Traza::Peso),
                          json::field("segundo", &Traza::Segundos).doc("segundos")};
    }
};

}  // namespace talora::utils
