#pragma once
// The start-up status table: listeners, log files and connections append a
// row each; it is printed once when the connections have loaded. Rows may
// still be appended later (connections registered by an administrator).
#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace talora::system {

using FilaEstado = std::array<std::string, 4>;  // driver, origin, description, state

class TablaDeEstado {
public:
    static TablaDeEstado& instancia();

    void Agregar(std::string driver, std::string origen, std::string descripcion, std::string estatus);
    std::vector<FilaEstado> Filas() const;

private:
    mutable std::mutex mu_;
    std::vector<FilaEstado> filas_;
};

}  // namespace talora::system
