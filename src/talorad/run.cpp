#include "talorad/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "system/ajustes.hpp"
#include "system/conexiones.hpp"
#include "talorad/compilacion.hpp"
#include "utils/consola.hpp"

namespace talora::talorad {

void Fatal(const std::string& texto) {
    const time_t ahora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&ahora, &tm);
    char fecha[32];
    std::strftime(fecha, sizeof fecha, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string linea = fecha + texto;
    if (linea.empty() || linea.back() != '\n') linea += '\n';
    std::fflush(stdout);
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, linea.data(), linea.size());
    std::exit(1);
}

void Run() {
    // 1. settings
    if (system::LeerConfiguracion()) Fatal("Error iniciando configuracion talora.ini");
    // 3. the start-up line
    utils::PrintColor(utils::ColorVerde, std::string("Talora Server ") + Version);
    // 7. the connections
    system::Conections::Load();
    Fatal("listener https not available");
}

}  // namespace talora::talorad
