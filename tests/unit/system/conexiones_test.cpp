// The pure pieces of the start-up load: the connection list text, the
// built-in list, the driver catalogue and reading the list file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/json/json.hpp"
#include "system/conexiones.hpp"
#include "system/registro.hpp"

namespace talora::system {
namespace {

// Prefix every error line from DecodificarConexiones starts with; the tests match it at position 0
// with rfind(Rojo, 0), so a line with anything printed before the prefix fails.
const std::string Rojo = "\033[31m Utils error: ";

// Flattens a record into its ten fields, with Estatus as "true" or "false", so a whole record
// compares as one vector and a mismatch shows which field differs.
std::vector<std::string> Campos(const CadenaDeConexion& c) {
    return {c.ID, c.Driver, c.Usuario, c.Basedatos, c.Clave, c.Host, c.Puerto, c.SUrl, c.Descripcion,
            c.Estatus ? "true" : "false"};
}

// Runs DecodificarConexiones with standard output captured and hands back both the list and
// whatever it printed; the capture must start before the call and end after it, or the error line
// would escape into the test log.
std::vector<CadenaDeConexion> Decodificar(std::string_view texto, std::string& consola) {
    ::testing::internal::CaptureStdout();
    auto lista = DecodificarConexiones(texto);
    consola = ::testing::internal::GetCapturedStdout();
    return lista;
}

TEST(Conexiones, EmptyTextGivesTheBuiltInSystemDatabase) {
    std::string consola;
    const auto lista = Decodificar("", consola);
    EXPECT_EQ(consola, "");
    ASSERT_EQ(lista.size(), 1u);
    // An empty text is not an error: nothing is printed and the single built-in record of the
    // system database comes back.
    EXPECT_EQ(Campos(lista[0]), (std::vector<std::string>{"MGDBA", "mongodb", "", "quenlor", "", "localhost", "27017",
                                                          "", "MongoDB v.4.4.0", "true"}));
}

TEST(Conexiones, ListTextIsBase64OfJsonWithLineBreaksIgnored) {
    const std::string json =
        R"([{"id":"A","driver":"mongodb","usuario":"u","basedatos":"b","clave":"c","host":"h","puerto":"1","url":"x",)"
        R"("descripcion":"d","estatus":true},{"ID":"B","DRIVER":"postgres13","Estatus":false}])";
    std::string texto = json::base64_encode(json);
    // Inserts a break at index 20 and then every 21 characters, "\r\n" at even indexes and "\n" at
    // odd ones (20 gives "\r\n", 41 gives "\n", 62 gives "\r\n"), plus a final newline, so the
    // decoder has to drop both kinds of break before decoding.
    for (std::size_t i = 20; i < texto.size(); i += 21) texto.insert(i, i % 2 ? "\n" : "\r\n");
    texto += "\n";
    std::string consola;
    const auto lista = Decodificar(texto, consola);
    EXPECT_EQ(consola, "");
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(Campos(lista[0]), (std::vector<std::string>{"A", "mongodb", "u", "b", "c", "h", "1", "x", "d", "true"}));
    EXPECT_EQ(lista[1].ID, "B");  // keys also match without regard to case
    EXPECT_EQ(lista[1].Driver, "postgres13");
}

TEST(Conexiones, WrongTypedMemberEmptiesOnlyThatField) {
    // puerto is a number where text is expected and estatus a string where a boolean is expected;
    // each bad member leaves only its own field at the default while the record and its other
    // fields survive.
    const std::string json = R"([{"id":"A","driver":"mongodb","puerto":27017,"host":"h"},{"id":"B","estatus":"si"}])";
    std::string consola;
    const auto lista = Decodificar(json::base64_encode(json), consola);
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].Puerto, "");
    EXPECT_EQ(lista[0].Host, "h");
    EXPECT_EQ(lista[0].Driver, "mongodb");
    EXPECT_EQ(lista[1].ID, "B");
    EXPECT_FALSE(lista[1].Estatus);
    // One red line, for the first error only.
    EXPECT_EQ(consola.rfind(Rojo, 0), 0u) << consola;
    EXPECT_NE(consola.find("puerto"), std::string::npos) << consola;
    // Two bad members but exactly one newline: only the first error is printed, and it names the
    // offending key.
    EXPECT_EQ(std::count(consola.begin(), consola.end(), '\n'), 1) << consola;
}

TEST(Conexiones, UndecodableTextsGiveAnEmptyListAndOneRedLine) {
    // Texts that fail at different stages: not base64 at all, JSON that is an object instead of a
    // list, truncated JSON, a lone line break, and the first two characters of the encoding of an
    // empty list.
    for (const std::string& texto : {std::string("esto no es base64!"), json::base64_encode(R"({"id":"A"})"),
                                    json::base64_encode(R"([{"id":"A",)"), std::string("\n"),
                                    json::base64_encode("[]").substr(0, 2)}) {
        std::string consola;
        const auto lista = Decodificar(texto, consola);
        EXPECT_TRUE(lista.empty()) << texto;
        EXPECT_EQ(consola.rfind(Rojo, 0), 0u) << texto << ": " << consola;
        // The error line ends with a space and the reset sequence before its newline, so prefix
        // and suffix bracket the message.
        EXPECT_TRUE(consola.ends_with(" \033[0m\n")) << consola;
        EXPECT_EQ(std::count(consola.begin(), consola.end(), '\n'), 1) << consola;
    }
}

TEST(Conexiones, CatalogueHoldsTheEightDriversInOrder) {
    ::testing::internal::CaptureStdout();
    // Filling the catalogue prints nothing; CatalogoDrivers is then read in the order
    // CargarDrivers left it.
    CargarDrivers();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::vector<std::vector<std::string>> filas;
    for (const auto& d : CatalogoDrivers()) filas.push_back({d.ID, d.Nombre, d.Descripcion});
    EXPECT_EQ(filas, (std::vector<std::vector<std::string>>{
                         {"puenteurl", "Puente", "Puente URL"},
                         {"mongodb", "MongoDB", "MongoDB v.4.4.0"},
                         {"postgres96", "Postgres v.9.6", "Postgresql v.9.6"},
                         {"postgres13", "Postgres v.13", "Postgresql v.13"},
                         {"mariadb", "Mysql v.6", "Mysql Server v.6"},
                         {"mysql8", "Mysql v.8", "Mysql Server v.8"},
                         {"sqlserver17", "SQL Server 17", "ODBC 64 Bits 17"},
                         {"oracle19c", "Oracle Database 19c", "Oracle Database 19c"},
                     }));
    // The JSON clients get uses the lower-case keys.
    EXPECT_EQ(json::encode(CatalogoDrivers()[0]), R"({"id":"puenteurl","nombre":"Puente","descripcion":"Puente URL"})");
}

TEST(Conexiones, ListFileIsReadWholeOrNotAtAll) {
    char plantilla[] = "/tmp/talora_sdr_XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    const std::string dir = plantilla;
    const std::string archivo = dir + "/conexion.sdr";
    // A 40001-byte text with a trailing newline must come back byte for byte, newline included.
    const std::string contenido = std::string(40000, 'Q') + "\n";
    std::ofstream(archivo) << contenido;
    EXPECT_EQ(ValidarConexiones(archivo), contenido);
    // Truncating to zero bytes gives an empty string, the same answer as a missing file or a
    // directory, so a caller cannot tell these cases apart from the result.
    std::ofstream(archivo, std::ios::trunc).close();
    EXPECT_EQ(ValidarConexiones(archivo), "");
    EXPECT_EQ(ValidarConexiones(dir + "/falta.sdr"), "");
    EXPECT_EQ(ValidarConexiones(dir), "");  // a directory cannot be read as the list
    // Removes the temporary directory made by mkdtemp; the path is quoted for the shell.
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace talora::system
