/*
 * Keeps one process-wide list of status rows. Rows are appended and copied under a mutex, so
 * listeners, log files and connections on different threads can add rows concurrently.
 */
#include "system/tabla_estado.hpp"

namespace talora::system {

TablaDeEstado& TablaDeEstado::instancia() {
    static TablaDeEstado tabla;
    return tabla;
}

void TablaDeEstado::Agregar(std::string driver, std::string origen, std::string descripcion, std::string estatus) {
    std::lock_guard lock(mu_);
    filas_.push_back({std::move(driver), std::move(origen), std::move(descripcion), std::move(estatus)});
}

std::vector<FilaEstado> TablaDeEstado::Filas() const {
    std::lock_guard lock(mu_);
    return filas_;
}

}  // namespace talora::system
