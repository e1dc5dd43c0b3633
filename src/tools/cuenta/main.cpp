// talora-cuenta: writes the first staff account of a new installation into
// the system database, since creating accounts over HTTP needs a token.
// The password never appears on the command line (other users could read it
// there): it comes from TALORA_ADMIN_PASSWORD or is made here and printed once.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/usuario.hpp"
#include "system/conexiones.hpp"
#include "system/mongo.hpp"
#include "system/registro.hpp"
#include "utils/consola.hpp"

namespace {

using namespace talora;

// Printed to standard output for a lone -h or --help, and to standard error, with exit status 2,
// when the options cannot be read.
constexpr std::string_view Uso =
    "Uso: talora-cuenta [opciones]\n"
    "Crea la primera cuenta de usuario en la base de datos del sistema.\n"
    "\n"
    "  -l, --login NOMBRE        login de la cuenta (admin)\n"
    "  -n, --nombre TEXTO        nombre de la persona (Administrador)\n"
    "      --correo TEXTO        correo de la persona\n"
    "  -c, --conexiones ARCHIVO  lista de conexiones (./signature/conexion.sdr)\n"
    "  -h, --help                esta ayuda\n"
    "\n"
    "La clave se toma de TALORA_ADMIN_PASSWORD; sin ella se genera una y se\n"
    "muestra una sola vez. Una cuenta con el mismo login no se toca.\n";

// Any option not given keeps these defaults; Conexiones starts from system::ArchivoConexiones.
struct Opciones {
    std::string Login = "admin";
    std::string Nombre = "Administrador";
    std::string Correo;
    std::string Conexiones = std::string(system::ArchivoConexiones);
};

// Every option takes the next argument as its value, and a later repeat overrides an earlier one.
// An option in last place, an unknown option or an empty login gives nullopt; for example `-l root
// -n` fails because -n has no value.
std::optional<Opciones> LeerOpciones(int argc, char** argv) {
    Opciones o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string valor = argv[++i];
        if (a == "-l" || a == "--login") o.Login = valor;
        else if (a == "-n" || a == "--nombre") o.Nombre = valor;
        else if (a == "--correo") o.Correo = valor;
        else if (a == "-c" || a == "--conexiones") o.Conexiones = valor;
        else return std::nullopt;
    }
    if (o.Login.empty()) return std::nullopt;
    return o;
}

// 20 characters from the secure random source, letters and digits only.
std::optional<std::string> ClaveAleatoria() {
    // 57 characters, without I, O, l, 0 and 1. 256 % 57 is 28, so bytes 0 to 227 are kept (four
    // per character) and bytes 228 to 255 are dropped.
    constexpr std::string_view Alfabeto = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string clave;
    // Draws 32 bytes at a time until 20 are accepted; a failure of the random source gives nullopt
    // instead of a short password.
    while (clave.size() < 20) {
        unsigned char b[32];
        if (RAND_bytes(b, sizeof b) != 1) return std::nullopt;
        // Bytes beyond the last whole multiple of the alphabet are dropped, so every character is equally likely.
        for (unsigned char c : b) {
            if (c < 256 - 256 % Alfabeto.size() && clave.size() < 20) clave.push_back(Alfabeto[c % Alfabeto.size()]);
        }
    }
    return clave;
}

// The system database is the last "mongodb" record of the list, as at start-up.
std::optional<system::CadenaDeConexion> RegistroDelSistema(const std::string& ruta) {
    // A missing file is only reported; the list is still read through ValidarConexiones with the
    // same path.
    if (!std::filesystem::exists(ruta))
        utils::Println("No existe", ruta + ";", "se usa la conexion interna (localhost:27017/quenlor)");
    std::optional<system::CadenaDeConexion> sistema;
    // Each later mongodb record replaces the one before, and a list with no such record leaves
    // nullopt.
    for (auto& registro : system::DecodificarConexiones(system::ValidarConexiones(ruta)))
        if (registro.Driver == "mongodb") sistema = std::move(registro);
    return sistema;
}

int Ejecutar(const Opciones& o) {
    const auto registro = RegistroDelSistema(o.Conexiones);
    if (!registro) {
        utils::PrintColor(utils::ColorRojo, "La lista de conexiones no tiene ninguna base de datos mongodb");
        return 1;
    }
    // The connection attempt has 25 seconds from now; an empty result ends the tool with status 1.
    auto base = system::Mongo::ConectarDinamicamente(std::chrono::steady_clock::now() + std::chrono::seconds(25),
                                                     *registro);
    if (!base) return 1;
    // Published as the system database before the account lookup and save below.
    system::PublicarBaseDeSistema(std::move(*base));

    // No error from ValidarSinClave means the login already exists, so the tool stops with status
    // 0; any error leads on to creating the account.
    if (security::Usuario existente; !existente.ValidarSinClave(o.Login)) {
        utils::Println("La cuenta", o.Login, "ya existe en", registro->Origen() + ";", "no se cambia nada");
        return 0;
    }

    const char* dada = std::getenv("TALORA_ADMIN_PASSWORD");
    // An unset variable and an empty one both lead to a generated password.
    const bool generada = !dada || !*dada;
    std::optional<std::string> clave = generada ? ClaveAleatoria() : std::optional<std::string>(dada);
    if (!clave) {
        utils::PrintColor(utils::ColorRojo, "No se pudo generar una clave aleatoria");
        return 1;
    }

    security::Usuario usuario;
    // The login doubles as the account ID.
    usuario.ID = o.Login;
    usuario.Login = o.Login;
    usuario.Nombre = o.Nombre;
    usuario.Correo = o.Correo;
    usuario.Clave = std::move(*clave);
    usuario.Estatus = 1;
    usuario.FirmaDigital.Tiempo = json::Time::now();
    // Copied before Salvar so the line printed after saving shows the generated text; a password
    // given in the environment is never echoed.
    const std::string clave_dada = generada ? usuario.Clave : std::string();
    if (const Status error = usuario.Salvar()) {
        utils::PrintColor(utils::ColorRojo, "No se pudo crear la cuenta: " + error->message);
        return 1;
    }
    utils::Println("Cuenta", o.Login, "creada en", registro->Origen());
    if (generada) utils::Println("Clave generada:", clave_dada, "(cambiela con PUT /v1/api/wusuario/cambiarclave)");
    return 0;
}

}  // namespace

// Exit statuses are 0 for help or success (including an existing account), 2 for unreadable
// options and 1 for any failure in Ejecutar. Help is recognised only as the sole argument.
int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(Uso.data(), stdout);
        return 0;
    }
    const auto opciones = LeerOpciones(argc, argv);
    if (!opciones) {
        std::fputs(Uso.data(), stderr);
        return 2;
    }
    return Ejecutar(*opciones);
}
