#pragma once
// Start, end and duration of an operation. The duration is measured on the
// steady clock, so a change of the wall clock in between cannot distort it.
#include <chrono>
#include <tuple>

#include "platform/json/json.hpp"

namespace talora::utils {

struct TiempoProceso {
    json::Time Inicio;
    json::Time Fin;
    json::Duration Duracion{};
    double Segundos = 0;

    void Iniciar();
    // Sets Fin, Duracion and Segundos; a process never started lasted nothing.
    void Finalizar();

    static TiempoProceso Empezar() {
        TiempoProceso t;
        t.Iniciar();
        return t;
    }

    // Whole seconds plus the nanosecond remainder as a fraction.
    static double SegundosDe(json::Duration d);

    // Same keys in JSON and in documents.
    static constexpr auto json_fields() {
        return std::tuple{json::field("inicio", &TiempoProceso::Inicio), json::field("fin", &TiempoProceso::Fin),
                          json::field("duracion", &TiempoProceso::Duracion),
                          json::field("segundos", &TiempoProceso::Segundos)};
    }

private:
    std::chrono::steady_clock::time_point inicio_estable_{};
};

}  // namespace talora::utils
