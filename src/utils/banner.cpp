/*
 * Builds the banner lines once, either from the FIGlet font file or as the plain words, and prints
 * them in red on request.
 */
#include "utils/banner.hpp"

#include "utils/consola.hpp"
#include "utils/figlet.hpp"

namespace talora::utils {

namespace {
constexpr std::string_view kTexto = "Talora Server";
}

const std::vector<std::string>& LineasBanner() {
    // Built on the first call and kept for the rest of the process.
    static const std::vector<std::string> lineas = [] {
        auto fuente = FuenteFiglet::Cargar(std::string(FuenteEstandar));
        if (!fuente) return std::vector<std::string>{std::string(kTexto)};
        return fuente->Dibujar(kTexto);
    }();
    return lineas;
}

void VerBanner(bool banner_on) {
    if (!banner_on) return;
    for (const auto& linea : LineasBanner()) PrintColor(ColorRojo, linea);
}

}  // namespace talora::utils
