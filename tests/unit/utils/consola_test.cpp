/*
 * Checks the console helpers by capturing stdout. PrintColor wraps text in an ANSI color code and
 * a reset, with one space on each side. Error prints only when it is given an error, and Println
 * joins values with single spaces, writing bools as true and an empty Status as <nil>. Lines from
 * concurrent PrintColor calls must stay whole.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "captura.hpp"
#include "utils/consola.hpp"

namespace utils = talora::utils;

TEST(Consola, PrintColor) {
    CapturaSalida salida;
    utils::PrintColor(utils::ColorVerde, "Talora Server 1.0.1");
    utils::PrintColor(utils::ColorRojo, "");
    // An empty text still gets both padding spaces, leaving two blanks between the codes.
    EXPECT_EQ(salida.Texto(), "\033[32m Talora Server 1.0.1 \033[0m\n\033[31m  \033[0m\n");
}

TEST(Consola, ErrorSoloCuandoLoHay) {
    CapturaSalida salida;
    utils::Error(std::nullopt);
    utils::Error(talora::Error{"unexpected end of JSON input"});
    EXPECT_EQ(salida.Texto(), "\033[31m Utils error: unexpected end of JSON input \033[0m\n");
}

TEST(Consola, PrintlnUneConBlancos) {
    CapturaSalida salida;
    talora::Status sin_error;
    utils::Println("Archivo", 3, 2.5, true, 'x', std::string("fin"), talora::Error{"e"}, sin_error);
    utils::Println();
    // A call with no arguments still prints a newline, hence the final "\n\n".
    EXPECT_EQ(salida.Texto(), "Archivo 3 2.5 true x fin e <nil>\n\n");
}

TEST(Consola, LineasDeVariasTareasNoSeMezclan) {
    constexpr int kTareas = 8, kLineas = 400;
    CapturaSalida salida;
    std::vector<std::thread> tareas;
    for (int t = 0; t < kTareas; ++t)
        tareas.emplace_back([t] {
            for (int i = 0; i < kLineas; ++i) utils::PrintColor(utils::ColorVerde, "tarea " + std::to_string(t) + " linea " + std::to_string(i));
        });
    for (auto& t : tareas) t.join();
    std::istringstream lineas(salida.Texto());
    std::set<std::string> vistas;
    std::string linea;
    while (std::getline(lineas, linea)) {
        // Any line not fully wrapped means two writers interleaved.
        ASSERT_TRUE(linea.starts_with("\033[32m tarea ") && linea.ends_with(" \033[0m")) << linea;
        vistas.insert(linea);
    }
    // 8 × 400 distinct whole lines show none was lost or merged.
    EXPECT_EQ(vistas.size(), static_cast<size_t>(kTareas * kLineas));
}
