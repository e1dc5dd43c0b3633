/*
 * Checks the process log files. RegistrarLog opens a file with mode 0644, keeps its earlier
 * content and adds a row to the status table. Println writes the prefix, the local date and time,
 * the source file and line, and the message joined by spaces. When the directory is missing, lines
 * are lost quietly, concurrent writers still produce whole lines, and AbrirLogs opens the three
 * process logs. Each test works in a fresh directory under /tmp that TearDown deletes. The
 * status-table checks look only at the last rows, because the table is one process-wide instance
 * shared by every test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "system/log.hpp"
#include "system/tabla_estado.hpp"

namespace system_ = talora::system;
using system_::TablaDeEstado;

namespace {

class Logs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and
        // afterwards holds the created path; if it fails the test stops before dir_ is set.
        char plantilla[] = "/tmp/talora_logs_XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        dir_ = plantilla;
    }
    // Removes the whole temporary directory with its contents through the shell, quoting the path
    // so it stays one argument.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    static std::string Leer(const std::string& ruta) {
        std::ostringstream s;
        // Streaming the buffer copies the whole file into the string; a file that cannot be opened
        // gives an empty string.
        s << std::ifstream(ruta).rdbuf();
        return s.str();
    }
    static std::vector<std::string> Lineas(const std::string& ruta) {
        std::istringstream in(Leer(ruta));
        std::vector<std::string> out;
        // getline drops each newline, so a file ending in "\n" adds no trailing empty element and
        // the count equals the number of written lines.
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static std::vector<system_::FilaEstado> UltimasFilas(size_t n) {
        auto filas = TablaDeEstado::instancia().Filas();
        // Returns the last n rows in table order, or every row when fewer exist; with 5 rows and n
        // = 3 it returns rows 2, 3 and 4, and the min keeps the start from going before begin().
        return {filas.end() - static_cast<std::ptrdiff_t>(std::min(n, filas.size())), filas.end()};
    }
    // prefix, local date and time, short source position, message
    static std::regex Formato(const std::string& prefijo, const std::string& mensaje) {
        // prefijo and mensaje go in unescaped, so callers may pass regex pieces such as "\\d+" or
        // "x{300}"; the fixed log_test.cpp means the logger must write only the base name of the
        // source file.
        return std::regex("^" + prefijo + R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} log_test\.cpp:\d+: )" + mensaje + "$");
    }

    static std::string FechaLocal() {
        const std::time_t ahora = std::time(nullptr);
        std::tm tm{};
        // localtime_r gives the date in the machine's zone, the same zone the logger uses; 16
        // bytes hold the 10 characters of YYYY/MM/DD plus the terminator.
        localtime_r(&ahora, &tm);
        char fecha[16];
        std::strftime(fecha, sizeof fecha, "%Y/%m/%d", &tm);
        return fecha;
    }

    // Path of this test's temporary directory, set in SetUp and removed in TearDown.
    std::string dir_;
};

}  // namespace

TEST_F(Logs, RegistrarAbreYAnotaLaFila) {
    const std::string ruta = dir_ + "/cache.log";
    // Fixing the umask makes the expected 0644 independent of the runner's umask; the old mask is
    // put back right after so later tests see the usual one.
    const auto mascara = ::umask(022);
    auto [error, log] = system_::RegistrarLog(ruta, "INFO: ");
    ::umask(mascara);
    EXPECT_FALSE(error);
    ASSERT_TRUE(log && log->Abierto());
    struct stat st{};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The third field is the prefix followed by " Registros", which is why "INFO: " yields a
    // double space.
    EXPECT_EQ(UltimasFilas(1), (std::vector<system_::FilaEstado>{{"File.log", ruta, "INFO:  Registros", "OK"}}));
}

TEST_F(Logs, FormatoDeLinea) {
    const std::string ruta = dir_ + "/system.log";
    // A line written before opening proves the logger appends instead of truncating.
    std::ofstream(ruta) << "linea anterior\n";
    auto [error, log] = system_::RegistrarLog(ruta, "ALERT: ");
    ASSERT_FALSE(error);

    const std::string fecha_antes = FechaLocal();
    // __LINE__ shares the line with the call so the recorded position can be compared exactly; the
    // Error is written as its message, giving "Conexion fallida 42 dial tcp: refused".
    const int linea = __LINE__; log->Println("Conexion fallida", 42, talora::Error{"dial tcp: refused"});
    // A trailing newline is not doubled: lineas[2] ends at "salto" and no empty line follows.
    log->Println("termina en salto\n");
    // An embedded newline is written as is, so "lineas" shows up alone, without prefix, as
    // lineas[4].
    log->Println(std::string("varias\nlineas"));
    // An empty message still produces a full prefixed line ending in the position and ": ".
    log->Println("");

    const auto lineas = Lineas(ruta);
    // One earlier line plus four calls, one of them spanning two lines, makes six.
    ASSERT_EQ(lineas.size(), 6u) << Leer(ruta);
    EXPECT_EQ(lineas[0], "linea anterior");  // appended, never truncated
    EXPECT_TRUE(std::regex_match(lineas[1], Formato("ALERT: ", "Conexion fallida 42 dial tcp: refused"))) << lineas[1];
    EXPECT_NE(lineas[1].find("log_test.cpp:" + std::to_string(linea) + ": "), std::string::npos) << lineas[1];
    EXPECT_TRUE(std::regex_match(lineas[2], Formato("ALERT: ", "termina en salto"))) << lineas[2];
    EXPECT_TRUE(std::regex_match(lineas[3], Formato("ALERT: ", "varias"))) << lineas[3];
    EXPECT_EQ(lineas[4], "lineas");
    EXPECT_TRUE(std::regex_match(lineas[5], Formato("ALERT: ", ""))) << lineas[5];

    // The date is the local one (either side of a midnight passed meanwhile).
    EXPECT_TRUE(lineas[1].substr(7, 10) == fecha_antes || lineas[1].substr(7, 10) == FechaLocal()) << lineas[1];
}

TEST_F(Logs, DirectorioQueFaltaPierdeLasLineas) {
    const std::string ruta = dir_ + "/falta/query.log";
    auto [error, log] = system_::RegistrarLog(ruta, "WARNING: ");
    // Opening fails because the parent directory does not exist; the error carries the system's
    // text for that errno.
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("No such file or directory"), std::string::npos);
    // The failed open is still recorded, with " verifique los permisos" as its note and "FALLO" as
    // its state.
    EXPECT_EQ(UltimasFilas(1), (std::vector<system_::FilaEstado>{{"File.log", ruta, " verifique los permisos", "FALLO"}}));
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->Abierto());
    // Println on a log that never opened must return without writing or crashing.
    log->Println("se pierde", 1);
    struct stat st{};
    // The logger never creates missing directories.
    EXPECT_NE(::stat((dir_ + "/falta").c_str(), &st), 0);  // the directory is not created
}

TEST_F(Logs, EscritoresConcurrentesNoSeMezclan) {
    const std::string ruta = dir_ + "/system.log";
    auto [error, log] = system_::RegistrarLog(ruta, "ALERT: ");
    ASSERT_FALSE(error);
    // 8 threads of 500 lines, each over 300 characters, give 4000 lines to check for interleaving.
    constexpr int kTareas = 8, kLineas = 500;
    const std::string relleno(300, 'x');  // long lines make a mix easier to see
    std::vector<std::thread> tareas;
    for (int t = 0; t < kTareas; ++t)
        tareas.emplace_back([&, t] {
            for (int i = 0; i < kLineas; ++i) log->Println("tarea", t, "linea", i, relleno);
        });
    for (auto& t : tareas) t.join();

    const auto lineas = Lineas(ruta);
    ASSERT_EQ(lineas.size(), static_cast<size_t>(kTareas * kLineas));
    const std::regex formato = Formato("ALERT: ", "tarea \\d+ linea \\d+ x{300}");
    std::set<std::string> vistas;
    for (const auto& l : lineas) {
        // Every line must match the whole format, so a line split by another writer fails here.
        ASSERT_TRUE(std::regex_match(l, formato)) << l;
        // The key starts at "tarea" so the repeated timestamp and position are dropped; each (t,
        // i) pair is unique, so 4000 distinct keys mean no line was lost or duplicated.
        vistas.insert(l.substr(l.find("tarea")));
    }
    EXPECT_EQ(vistas.size(), static_cast<size_t>(kTareas * kLineas));
}

TEST_F(Logs, LosTresDelProceso) {
    // Before they are opened every line is lost, quietly.
    system_::LogSistema().Println("antes de abrir");
    // Relies on the three process loggers not being opened yet in this binary; these calls must be
    // silent no-ops.
    system_::LogQuery().Println("antes de abrir");
    system_::Err(talora::Error{"antes de abrir"});
    EXPECT_FALSE(system_::LogCache().Abierto());

    system_::AbrirLogs(dir_);
    // AbrirLogs registers cache, query and system in that order, with prefixes INFO, WARNING and
    // ALERT.
    EXPECT_EQ(UltimasFilas(3), (std::vector<system_::FilaEstado>{
                                   {"File.log", dir_ + "/cache.log", "INFO:  Registros", "OK"},
                                   {"File.log", dir_ + "/query.log", "WARNING:  Registros", "OK"},
                                   {"File.log", dir_ + "/system.log", "ALERT:  Registros", "OK"},
                               }));

    system_::LogCache().Println("Consulta al puente", "http://x");
    system_::LogQuery().Println("SELECT 1");
    // Err writes the error to system.log with the caller's position, so __LINE__ sits on the same
    // line.
    const int linea = __LINE__; system_::Err(talora::Error{"pq: connection refused"});
    // Err without an error writes nothing, which keeps system.log at one line.
    system_::Err(std::nullopt);

    auto cache = Lineas(dir_ + "/cache.log");
    auto query = Lineas(dir_ + "/query.log");
    auto sistema = Lineas(dir_ + "/system.log");
    // Nothing written before AbrirLogs reached the files, so each holds only the line written
    // after.
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(query.size(), 1u);
    ASSERT_EQ(sistema.size(), 1u);
    EXPECT_TRUE(std::regex_match(cache[0], Formato("INFO: ", "Consulta al puente http://x"))) << cache[0];
    EXPECT_TRUE(std::regex_match(query[0], Formato("WARNING: ", "SELECT 1"))) << query[0];
    EXPECT_TRUE(std::regex_match(sistema[0], Formato("ALERT: ", "pq: connection refused"))) << sistema[0];
    EXPECT_NE(sistema[0].find("log_test.cpp:" + std::to_string(linea) + ": "), std::string::npos) << sistema[0];
}
