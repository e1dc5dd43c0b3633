/*
 * Builds each console line in memory and hands it to standard output in one write.
 */
#include "utils/consola.hpp"

#include <unistd.h>

#include <string>

namespace talora::utils {

void EscribirConsola(std::string_view texto) {
    // The result is ignored, so a short or failed write is neither retried nor reported.
    [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, texto.data(), texto.size());
}

void PrintColor(std::string_view color, std::string_view texto) {
    std::string linea;
    linea.reserve(color.size() + texto.size() + ColorReset.size() + 3);
    linea += color;
    linea.push_back(' ');
    linea += texto;
    linea.push_back(' ');
    linea += ColorReset;
    linea.push_back('\n');
    EscribirConsola(linea);
}

void Error(const Status& error) {
    if (!error) return;
    PrintColor(ColorRojo, "Utils error: " + error->message);
}

}  // namespace talora::utils
