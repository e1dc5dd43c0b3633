/*
 * Loads the INI file once and keeps it in a function-local static, then copies keys from the
 * globals, paths, ports, nomina and servidor sections into the process-wide Ajustes record.
 * LeerConfiguracion must run before CargarSubDominios, because CargarSubDominios reads section
 * hosts from that kept file and returns an empty list before it is loaded. Numeric limits keep
 * their defaults unless the key holds a whole positive number.
 */
#include "system/ajustes.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/ini/ini.hpp"

namespace talora::system {

namespace {

// The loaded file stays in memory until the route table has read `hosts`.
std::optional<ini::File>& Archivo() {
    // The function-local static keeps the loaded file alive for the whole process.
    static std::optional<ini::File> archivo;
    return archivo;
}

template <class N>
void leer_numero(const ini::File& f, const char* clave, N& destino) {
    const std::string v = f.value("servidor", clave);
    N n{};
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole text must parse and be above zero. "32" sets 32, but "32x", "0", "-4", an empty
    // value or a number too large for N leave the default.
    if (r.ec == std::errc() && r.ptr == v.data() + v.size() && n > 0) destino = n;
}

Status IniciarConfig(const std::string& archivo) {
    auto f = ini::File::load(archivo);
    if (!f) {
        std::fputs(("Fail to read file: " + f.error().message).c_str(), stdout);
        std::fflush(stdout);
        return f.error();
    }
    // A second successful load replaces the kept file.
    Archivo() = std::move(*f);
    return std::nullopt;
}

void ActivarHTTP(const ini::File& f, Ajustes& a) {
    a.PuertoHTTP = f.value("ports", "http_app");
    a.PuertoHTTPS = f.value("ports", "https_app");
    a.CertificadoHTTPS = f.value("ports", "https_app_cert");
    a.ClaveHTTPS = f.value("ports", "https_app_key");
    a.PuertoChat = f.value("ports", "https_chat");
    a.CertificadoChat = f.value("ports", "https_chat_cert");
    a.ClaveChat = f.value("ports", "https_chat_key");
    a.PuertoDesarrollo = f.value("ports", "https_dev");
    a.HostNomina = f.value("nomina", "host_nomina");
}

}  // namespace

Ajustes& Config() {
    static Ajustes ajustes;
    return ajustes;
}

Status LeerConfiguracion(const std::string& archivo) {
    if (auto err = IniciarConfig(archivo)) return err;
    const ini::File& f = *Archivo();
    Ajustes& a = Config();
    a.Banner = f.boolean("globals", "banner");
    a.ServidorPHP = f.boolean("globals", "server_php");
    a.ServidorDesarrollo = f.boolean("globals", "server_dev");
    a.ServidorHTTP = f.boolean("globals", "server_http");
    a.OtrasRutas = f.boolean("globals", "other_paths");
    // Unless other_paths is on, DirectorioLog keeps its default "log".
    if (a.OtrasRutas) a.DirectorioLog = f.value("paths", "log");
    ActivarHTTP(f, a);
    leer_numero(f, "workers", a.HilosTrabajo);
    leer_numero(f, "sql_pool_max", a.ConexionesPorPool);
    leer_numero(f, "outbound_timeout", a.TiempoSalidaSegundos);
    leer_numero(f, "max_body_mb", a.LimiteCuerpoMB);
    // An empty php key keeps the interpreter "php".
    if (auto php = f.value("servidor", "php"); !php.empty()) a.InterpretePHP = php;
    return std::nullopt;
}

std::vector<SUBDOMINIOS> CargarSubDominios() {
    std::vector<SUBDOMINIOS> sitios;
    if (!Archivo()) return sitios;
    for (auto& [host, dir] : Archivo()->entries("hosts")) sitios.push_back({host, dir});
    return sitios;
}

}  // namespace talora::system
