#pragma once
// Running a program as a child process and collecting what it prints.
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace talora::utils {

struct ResultadoProceso {
    std::string salida;  // standard output and standard error together
    int estado = -1;     // exit status; -1 when it did not start or was killed
    // "exit status N" for a non-zero status, the start error when it could
    // not be started, none on success.
    Status error;
};

// Runs `programa` (a path, or a name looked up in PATH) with `argumentos` and
// the server's environment plus `entorno_extra` ("NAME=value"), without a
// shell, and waits for it.
ResultadoProceso EjecutarProceso(const std::string& programa, const std::vector<std::string>& argumentos,
                                 const std::vector<std::string>& entorno_extra = {});

}  // namespace talora::utils
