/*
 * Builds the help and version screens, each as one string written to the console in a single call.
 * The help text is fixed apart from the version number. The version screen joins the banner lines
 * and colors them blue, then adds the build constants from compilacion.hpp.
 */
#include "talorad/pantallas.hpp"

#include <string>

#include "talorad/compilacion.hpp"
#include "utils/banner.hpp"
#include "utils/consola.hpp"

namespace talora::talorad {

void Help() {
    std::string t;
    t += "\n";
    // The platform and architecture are fixed text here; they are not read from the build.
    t += std::string("talorad - Talora Server Ver.") + Version + " linux para arquitecturas amd64\n";
    t += "\n";
    t += "Usar: talorad [OPTIONS]\n";
    t += "\n";
    t += "DESCRIPCION\n";
    t += "\tTalora Server Enterprise es una plataforma para arquitecturas empresariales \n";
    t += "\tque estará operativa para su organización ampliando la relación entre \n";
    t += "\tsistemas de diferentes naturaleza, así como la colaboración de sus \n";
    t += "\ttecnologías adyacentes.\n";
    t += "\n";
    t += "OPCIONES\n";
    t += "\t-v string\n";
    t += "\tMuestra la version del sistema.\n";
    t += "\n";
    t += "\t-id string \n";
    t += "\tIdentificador generado por Talora Server\n";
    t += "\n";
    t += "\t-driver string \n";
    t += "\tIdentificador generado por Talora Server\n";
    t += "\n";  // the last line is empty; this is the line break after the text
    utils::EscribirConsola(t);
}

void Ver() {
    std::string t = "\n";
    std::string arte;
    for (const auto& linea : utils::LineasBanner()) {
        // The separator goes only between banner lines, so the colored block has no trailing line
        // feed; the line feed is added after the reset code.
        if (!arte.empty()) arte += "\n";
        arte += linea;
    }
    // The reset code ends the blue color before the plain text that follows.
    t += std::string(utils::ColorAzul) + arte + std::string(utils::ColorReset) + "\n";
    t += "\n";
    t += "Quenlor Technologies\n";
    t += "\n";
    t += std::string("Version:  ") + Version + "\n";
    t += std::string("Fecha:  ") + Fecha + "\n";
    t += std::string("Compilacion:  ") + Compilacion + "\n";
    t += "\n";
    t += std::string("Autor:  ") + Autor + "\n";
    t += std::string("Pagina:  ") + Pagina + "\n";
    t += "\n\n";
    utils::EscribirConsola(t);
}

}  // namespace talora::talorad
