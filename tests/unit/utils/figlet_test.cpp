#include <gtest/gtest.h>

#include <sys/stat.h>

#include "captura.hpp"
#include "utils/banner.hpp"
#include "utils/consola.hpp"
#include "utils/figlet.hpp"

using talora::utils::FuenteFiglet;

namespace {

using Dibujo = std::vector<std::string>;

// A font of height 2 with the characters ' ' to '&'; the layout numbers
// (old, and optionally full) are put into the header.
std::string FuentePrueba(const std::string& disposicion) {
    return "flf2a$ 2 2 4 " + disposicion + "\n"
           "una linea de comentario\n"
           "$@\n$@@\n"            // ' ' a hardblank
           "ab @\na  @@\n"        // '!'
           " cd@\n  d@@\n"        // '"'
           "ab|@\na |@@\n"        // '#'
           "|cd@\n| d@@\n"        // '$'
           "x$#\nx$##\n"          // '%' (another end mark)
           "$y@  \r\n$y@@\r\n";   // '&' (blanks and CR after the end mark)
}

Dibujo Dibujar(const std::string& disposicion, std::string_view texto) {
    auto fuente = FuenteFiglet::Leer(FuentePrueba(disposicion));
    EXPECT_TRUE(fuente.has_value()) << disposicion;
    return fuente ? fuente->Dibujar(texto) : Dibujo{};
}

bool HayFuenteEstandar() {
    struct stat st{};
    return ::stat(std::string(talora::utils::FuenteEstandar).c_str(), &st) == 0;
}

}  // namespace

TEST(Figlet, ModosDeUnion) {
    const struct {
        const char* disposicion;
        const char* texto;
        Dibujo dibujo;
    } casos[] = {
        {"-1 1", "!\"", {"ab  cd", "a    d"}},      // full width
        {"0 1", "!\"", {"abcd", "a  d"}},           // kerning
        {"0 1", "#$", {"ab||cd", "a || d"}},        // kerning never overlaps
        {"1 1", "#$", {"ab|cd", "a | d"}},          // smushing, equal characters
        {"1 1", "!\"", {"abcd", "a  d"}},           // nothing to smush: fitted only
        {"1 1", "%&", {"x  y", "x  y"}},            // hardblanks do not smush...
        {"33 1", "%&", {"x y", "x y"}},             // ...unless the font allows it
        {"-1 1 0 128", "!\"", {"acd", "a d"}},      // full layout: universal smushing
        {"-1 1 0 0", "#$", {"ab||cd", "a || d"}},   // full layout without fitting bits: full width
        {"1 1", "! !", {"ab ab ", "a  a  "}},       // a one-column blank fits but never overlaps
        {"1 1", "!?\xc3\xb1", {"ab ", "a  "}},      // characters the font lacks are skipped
    };
    for (const auto& c : casos) EXPECT_EQ(Dibujar(c.disposicion, c.texto), c.dibujo) << c.disposicion << " " << c.texto;
}

TEST(Figlet, FuentesInvalidas) {
    for (const char* texto : {"", "no es una fuente", "flf2a$ x", "flf2a$ 2 2 4 0 3\nuno\n", "flf2a$ 2 2 4 0 0\n"})
        EXPECT_FALSE(FuenteFiglet::Leer(texto).has_value()) << texto;
    EXPECT_FALSE(FuenteFiglet::Cargar("/no/existe.flf").has_value());
}

TEST(Banner, FuenteEstandar) {
    if (!HayFuenteEstandar()) {
        EXPECT_EQ(talora::utils::LineasBanner(), Dibujo{"Talora Server"});
        GTEST_SKIP() << "figlet's standard font is not installed";
    }
    const Dibujo esperado = {
        R"( _____     _                   ____                           )",
        R"(|_   _|_ _| | ___  _ __ __ _  / ___|  ___ _ ____   _____ _ __ )",
        R"(  | |/ _` | |/ _ \| '__/ _` | \___ \ / _ \ '__\ \ / / _ \ '__|)",
        R"(  | | (_| | | (_) | | | (_| |  ___) |  __/ |   \ V /  __/ |   )",
        R"(  |_|\__,_|_|\___/|_|  \__,_| |____/ \___|_|    \_/ \___|_|   )",
        R"(                                                              )",
    };
    EXPECT_EQ(talora::utils::LineasBanner(), esperado);
}

TEST(Banner, VerBannerEnRojoSoloSiEstaActivado) {
    CapturaSalida salida;
    talora::utils::VerBanner(false);
    EXPECT_EQ(salida.Texto(), "");
    CapturaSalida activado;
    talora::utils::VerBanner(true);
    std::string esperado;
    for (const auto& l : talora::utils::LineasBanner()) esperado += "\033[31m " + l + " \033[0m\n";
    EXPECT_EQ(activado.Texto(), esperado);
}
