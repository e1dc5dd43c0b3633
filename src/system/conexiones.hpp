#pragma once
// The start-up load of connections: banner, log files, the connection list
// ("./signature/conexion.sdr" or the built-in one), the system database and
// its stored connections (`sys-drivers`), the driver catalogue, the printed
// status table and the cron scheduler.
#include <string>
#include <string_view>
#include <vector>

#include "system/cadena_conexion.hpp"

namespace talora::system {

inline constexpr std::string_view ArchivoConexiones = "./signature/conexion.sdr";

struct Conections {
    static void Load();
};

// The whole content of the connection list file; the empty text (after the
// system-log line "Estableciendo conexion por el controlador interno de
// MongoDB") when it cannot be read.
std::string ValidarConexiones(const std::string& ruta = std::string(ArchivoConexiones));

// The list from the file's text (base64 of a JSON array, line breaks
// ignored), or the built-in list when the text is empty. A decoding error is
// printed as the red "Utils error: " line; invalid JSON gives an empty list,
// a member of the wrong type leaves only that field empty.
std::vector<CadenaDeConexion> DecodificarConexiones(std::string_view texto);

// Connects the system database from a "mongodb" record within 25 seconds and
// publishes it as BaseDeSistema (empty when connecting failed).
void MongoDBConexion(const CadenaDeConexion& registro);

// Decodes the built-in driver catalogue and publishes it as CatalogoDrivers.
void CargarDrivers();

}  // namespace talora::system
