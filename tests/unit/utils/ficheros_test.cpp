/*
 * Checks the file helpers. Archivo::Crear has four distinct outcomes, Archivo::Escribir replaces
 * content but never creates a file, and Directorio::Listar sorts and filters entries. Each test
 * gets a fresh temporary directory that TearDown deletes. CapturaSalida records what the helpers
 * print, so both the returned error and the console text are compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "captura.hpp"
#include "utils/ficheros.hpp"

using talora::utils::Archivo;
using talora::utils::Directorio;
using talora::utils::EsNoExiste;

namespace {

class Ficheros : public ::testing::Test {
protected:
    void SetUp() override {
        char plantilla[] = "/tmp/talora_ficheros_XXXXXX";
        // mkdtemp fills in the XXXXXX in place; if it fails the test stops before dir_ is set.
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        dir_ = plantilla;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Ruta(const std::string& nombre) const { return dir_ + "/" + nombre; }
    // Creates or truncates the file and writes the text.
    static void Poner(const std::string& ruta, const std::string& texto) { std::ofstream(ruta) << texto; }
    static std::string Leer(const std::string& ruta) {
        std::ostringstream s;
        s << std::ifstream(ruta).rdbuf();
        return s.str();
    }
    static bool Existe(const std::string& ruta) {
        struct stat st{};
        return ::stat(ruta.c_str(), &st) == 0;
    }

    std::string dir_;
};

}  // namespace

TEST_F(Ficheros, CrearDistingueSusCuatroResultados) {
    Poner(Ruta("viejo.txt"), "contenido");
    // Per path the table records whether Crear returns an error, whether EsNoExiste classes it as
    // not-existing, which of the two messages appear and whether the path exists afterwards. A new
    // file returns a not-exist error yet is created, and an existing file prints both messages
    // with no error.
    const struct {
        std::string ruta;
        bool error, nuevo, ya_creado, creado_impreso, existe_despues;
    } casos[] = {
        {Ruta("nuevo.csv"), true, true, false, true, true},
        {Ruta("falta/x.csv"), true, false, false, false, false},
        {Ruta("viejo.txt"), false, false, true, true, true},
        {Ruta("viejo.txt/x.csv"), true, false, true, true, false},  // stat fails with "not a directory"
    };
    for (const auto& c : casos) {
        CapturaSalida salida;
        const auto error = Archivo{c.ruta}.Crear();
        const std::string texto = salida.Texto();
        EXPECT_EQ(error.has_value(), c.error) << c.ruta;
        EXPECT_EQ(EsNoExiste(error), c.nuevo) << c.ruta;
        EXPECT_EQ(texto.find("Archivo ya creado \n") != std::string::npos, c.ya_creado) << texto;
        EXPECT_EQ(texto.find("File Created Successfully " + c.ruta + "\n") != std::string::npos, c.creado_impreso)
            << texto;
        EXPECT_EQ(Existe(c.ruta), c.existe_despues) << c.ruta;
    }
    // Crear leaves an existing file's content alone, and a file it creates is empty.
    EXPECT_EQ(Leer(Ruta("viejo.txt")), "contenido");
    EXPECT_EQ(Leer(Ruta("nuevo.csv")), "");
}

TEST_F(Ficheros, EscribirReemplazaElContenido) {
    const Archivo a{Ruta("datos.txt")};
    Poner(a.Ruta, "un texto bastante largo");
    CapturaSalida salida;
    // Escribir truncates, so the shorter text fully replaces the longer one, and success prints
    // nothing.
    EXPECT_FALSE(a.Escribir("corto"));
    EXPECT_EQ(salida.Texto(), "");
    EXPECT_EQ(Leer(a.Ruta), "corto");
}

TEST_F(Ficheros, EscribirNoCreaElArchivo) {
    const Archivo a{Ruta("no_existe.txt")};
    CapturaSalida salida;
    const auto error = a.Escribir("x");
    ASSERT_TRUE(error);
    // Opening a missing file gives "open <path>: ..." and the same text is printed twice, once per
    // prefix.
    const std::string esperado = "open " + a.Ruta + ": No such file or directory";
    EXPECT_EQ(error->message, esperado);
    EXPECT_EQ(salida.Texto(), "File error: " + esperado + "\nArchivo escribir error: " + esperado + "\n");
    EXPECT_FALSE(Existe(a.Ruta));
}

TEST_F(Ficheros, EscribirInformaDeUnaEscrituraFallida) {
    // /dev/full opens fine but every write fails with no space left, which exercises the
    // write-failure path; the test is skipped where the device is absent.
    if (!Existe("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CapturaSalida salida;
    const auto error = Archivo{"/dev/full"}.Escribir("x");
    ASSERT_TRUE(error);
    // Only the write-error line appears here, unlike the open failure, which also printed "File
    // error".
    EXPECT_EQ(salida.Texto(), "Archivo escribir error: write /dev/full: No space left on device\n");
}

TEST_F(Ficheros, ListarOrdenaYFiltra) {
    for (const char* f : {"b.txt", "a.txt", "C.txt", ".oculto"}) Poner(Ruta(f), "");
    for (const char* d : {"zeta", "eme"}) ::mkdir(Ruta(d).c_str(), 0755);
    ASSERT_EQ(::symlink(Ruta("zeta").c_str(), Ruta("enlace").c_str()), 0);  // a link is no directory

    // Listar appends to the existing Lista, so "previo" stays first, and prints the whole list in
    // brackets.
    Directorio archivos{dir_, {"previo"}};
    CapturaSalida salida;
    EXPECT_FALSE(archivos.Listar(dir_, false));
    // Names are sorted by byte value, so '.' < 'C' < 'a'; hidden files are kept, directories are
    // left out and the symlink counts as a file.
    EXPECT_EQ(salida.Texto(), "Controlando datos [previo .oculto C.txt a.txt b.txt enlace]\n");
    EXPECT_EQ(archivos.Lista, (std::vector<std::string>{"previo", ".oculto", "C.txt", "a.txt", "b.txt", "enlace"}));

    Directorio carpetas;
    CapturaSalida otra;
    // With true only real directories are listed, sorted; the link to zeta is not one.
    EXPECT_FALSE(carpetas.Listar(dir_, true));
    EXPECT_EQ(carpetas.Lista, (std::vector<std::string>{"eme", "zeta"}));
}

TEST_F(Ficheros, ListarUnDirectorioQueFalta) {
    Directorio d{"", {"previo"}};
    CapturaSalida salida;
    const auto error = d.Listar(Ruta("falta"), false);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("No such file or directory"), std::string::npos);
    // On failure Lista is left unchanged and nothing is printed.
    EXPECT_EQ(d.Lista, std::vector<std::string>{"previo"});
    EXPECT_EQ(salida.Texto(), "");
}
