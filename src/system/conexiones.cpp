/*
 * Runs the start-up load of connections in a fixed order: banner, log files, decoding of the
 * connection list, opening of the list's mongodb records, the driver catalogue, the status table
 * and, last, the cron scheduler. The list text goes from ValidarConexiones into
 * DecodificarConexiones and is published with PublicarConexiones before any database is opened.
 */
#include "system/conexiones.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/cron/scheduler.hpp"
#include "platform/json/json.hpp"
#include "system/ajustes.hpp"
#include "system/log.hpp"
#include "system/mongo.hpp"
#include "system/registro.hpp"
#include "system/tabla_estado.hpp"
#include "utils/banner.hpp"
#include "utils/consola.hpp"
#include "utils/tabla.hpp"

namespace talora::system {

namespace {

// The system database on this machine, when no list file says otherwise.
constexpr std::string_view ConexionesInternas =
    R"([{"id":"MGDBA","driver":"mongodb","usuario":"","basedatos":"quenlor","clave":"","host":"localhost",)"
    R"("puerto":"27017","url":"","descripcion":"MongoDB v.4.4.0","estatus":true}])";

// The driver catalogue as shipped: base64 of a JSON array with the keys
// "ID", "Nombre", "Descripcion".
constexpr std::string_view CatalogoInterno =
    "W3siSUQiOiJwdWVudGV1cmwiLCJOb21icmUiOiJQdWVudGUiLCJEZXNjcmlwY2lvbiI6IlB1ZW50"
    "ZSBVUkwifSx7IklEIjoibW9uZ29kYiIsIk5vbWJyZSI6Ik1vbmdvREIiLCJEZXNjcmlwY2lvbiI6"
    "Ik1vbmdvREIgdi40LjQuMCJ9LHsiSUQiOiJwb3N0Z3Jlczk2IiwiTm9tYnJlIjoiUG9zdGdyZXMg"
    "di45LjYiLCJEZXNjcmlwY2lvbiI6IlBvc3RncmVzcWwgdi45LjYifSx7IklEIjoicG9zdGdyZXMx"
    "MyIsIk5vbWJyZSI6IlBvc3RncmVzIHYuMTMiLCJEZXNjcmlwY2lvbiI6IlBvc3RncmVzcWwgdi4x"
    "MyJ9LHsiSUQiOiJtYXJpYWRiIiwiTm9tYnJlIjoiTXlzcWwgdi42IiwiRGVzY3JpcGNpb24iOiJN"
    "eXNxbCBTZXJ2ZXIgdi42In0seyJJRCI6Im15c3FsOCIsIk5vbWJyZSI6Ik15c3FsIHYuOCIsIkRl"
    "c2NyaXBjaW9uIjoiTXlzcWwgU2VydmVyIHYuOCJ9LHsiSUQiOiJzcWxzZXJ2ZXIxNyIsIk5vbWJy"
    "ZSI6IlNRTCBTZXJ2ZXIgMTciLCJEZXNjcmlwY2lvbiI6Ik9EQkMgNjQgQml0cyAxNyJ9LHsiSUQi"
    "OiJvcmFjbGUxOWMiLCJOb21icmUiOiJPcmFjbGUgRGF0YWJhc2UgMTljIiwiRGVzY3JpcGNpb24i"
    "OiJPcmFjbGUgRGF0YWJhc2UgMTljIn1d";

// The deadline is computed at each call to Conectar, so every mongodb record gets its own 25
// seconds.
constexpr auto PlazoSistema = std::chrono::seconds(25);

Result<std::string> LeerArchivo(const std::string& ruta) {
    // O_CLOEXEC keeps the descriptor out of programs started later through exec.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open " + ruta + ": " + std::strerror(errno));
    std::string contenido;
    char bloque[16384];
    for (;;) {
        const auto n = ::read(fd, bloque, sizeof bloque);
        // A read interrupted by a signal is retried instead of being treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int codigo = errno;
            ::close(fd);
            return fail("read " + ruta + ": " + std::strerror(codigo));
        }
        // A zero-byte read is end of file. An empty file therefore yields an empty string, which
        // DecodificarConexiones replaces with the built-in list.
        if (n == 0) break;
        contenido.append(bloque, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contenido;
}

}  // namespace

std::string ValidarConexiones(const std::string& ruta) {
    auto contenido = LeerArchivo(ruta);
    if (!contenido) {
        LogSistema().Println("Estableciendo conexion por el controlador interno de MongoDB");
        // An unreadable file and an empty file both end up as the built-in list.
        return {};
    }
    return std::move(*contenido);
}

std::vector<CadenaDeConexion> DecodificarConexiones(std::string_view texto) {
    std::vector<CadenaDeConexion> lista;
    // A base64 error is not reported by itself: what could be decoded then
    // fails as JSON.
    const Status error = texto.empty() ? json::decode(ConexionesInternas, lista)
                                       : json::decode(json::base64_decode(texto).bytes, lista);
    // The error is handed to utils::Error rather than returned, so the caller gets the list in any
    // case.
    utils::Error(error);
    return lista;
}

void MongoDBConexion(const CadenaDeConexion& registro) {
    // The deadline is counted from this moment, and the connected database is moved into the
    // published slot.
    BaseConectada conectada = Mongo::Conectar(std::chrono::steady_clock::now() + PlazoSistema, registro);
    PublicarBaseDeSistema(std::move(conectada.DB));
}

void CargarDrivers() {
    std::vector<ManejadorDeConexiones> catalogo;
    utils::Error(json::decode(json::base64_decode(CatalogoInterno).bytes, catalogo));
    PublicarCatalogoDrivers(std::move(catalogo));
}

void Conections::Load() {
    const Ajustes& ajustes = Config();
    utils::VerBanner(ajustes.Banner);
    AbrirLogs(ajustes.DirectorioLog);

    // With no argument, ValidarConexiones reads ArchivoConexiones from the working directory.
    std::vector<CadenaDeConexion> lista = DecodificarConexiones(ValidarConexiones());
    PublicarConexiones(lista);
    // Only the "mongodb" records of the list are opened: each becomes the
    // system database in turn, and is registered under its own id.
    for (const CadenaDeConexion& registro : lista) {
        if (registro.Driver != "mongodb") continue;
        MongoDBConexion(registro);
        // BaseDeSistema() is read right after MongoDBConexion publishes it, so this id gets the
        // database just connected, and its error slot is always empty.
        RegistrarNOSQL(registro.ID, DriverNOSQL{"mongodb", "", BaseDeSistema(), true, std::nullopt});
    }

    CargarDrivers();
    // The table holds only the rows added so far, so it must come after the connection loop.
    utils::PrintTable(TablaDeEstado::instancia().Filas(), {"DRIVER", "ORIGEN DE DATOS", "DESCRIPCION", "ESTATUS"});
    // The scheduler starts only after the connections and the catalogue are published.
    cron::process_scheduler().start();
}

}  // namespace talora::system
