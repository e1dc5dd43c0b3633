#pragma once
// Settings of the server, read once from "talora.ini" at start-up and only
// read afterwards.
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace talora::system {

// One per-host static site: a host name and the directory served for it.
struct SUBDOMINIOS {
    std::string Host;
    std::string Directorio;
};

struct Ajustes {
    bool Banner = false;
    bool ServidorPHP = false;
    bool ServidorDesarrollo = false;
    bool ServidorHTTP = false;
    bool OtrasRutas = false;
    std::string DirectorioLog = "log";
    std::string PuertoHTTP;
    std::string PuertoHTTPS;
    std::string CertificadoHTTPS;
    std::string ClaveHTTPS;
    std::string PuertoChat;
    std::string CertificadoChat;
    std::string ClaveChat;
    std::string PuertoDesarrollo;
    std::string HostNomina;

    // Operational limits of our own (section `servidor`); not part of the
    // classic file, so every key has a default.
    int HilosTrabajo = 64;            // request workers
    int ConexionesPorPool = 16;       // open connections per SQL pool
    int TiempoSalidaSegundos = 30;    // outbound HTTP calls
    long long LimiteCuerpoMB = 1024;  // largest request body
    std::string InterpretePHP = "php";  // command-line PHP of the PHP runner
};

// The process-wide settings record.
Ajustes& Config();

// Reads "talora.ini" of the working directory into Config(). On failure it
// prints "Fail to read file: " + the reader's error and returns the error.
Status LeerConfiguracion(const std::string& archivo = "talora.ini");

// The per-host sites of section `hosts`, in file order.
std::vector<SUBDOMINIOS> CargarSubDominios();

}  // namespace talora::system
