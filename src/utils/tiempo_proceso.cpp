/*
 * Iniciar stamps both a wall-clock start and a steady-clock start; Finalizar stamps the wall-clock
 * end and takes the duration from the steady clock alone.
 */
#include "utils/tiempo_proceso.hpp"

namespace talora::utils {

void TiempoProceso::Iniciar() {
    inicio_estable_ = std::chrono::steady_clock::now();
    Inicio = json::Time::now();
}

void TiempoProceso::Finalizar() {
    const auto ahora = std::chrono::steady_clock::now();
    Fin = json::Time::now();
    // A zero Inicio means Iniciar was never called, so the duration is zero.
    Duracion = Inicio.is_zero() ? json::Duration{} : std::chrono::duration_cast<json::Duration>(ahora - inicio_estable_);
    Segundos = SegundosDe(Duracion);
}

double TiempoProceso::SegundosDe(json::Duration d) {
    const auto ns = d.count();
    // Splitting the count keeps nanosecond detail a single double would lose on long durations;
    // 1.5 s gives 1 + 0.5.
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

}  // namespace talora::utils
