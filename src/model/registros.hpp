#pragma once
// The records the engine keeps about its runs in the system database: cached
// answers, archived definitions, sensor measurements and journal entries.
// Every field is always written, under its lower-case document key.
#include <cstdint>
#include <string>
#include <tuple>

#include "platform/db/record_bson.hpp"
#include "platform/json/json.hpp"

namespace talora::model {

// One cached answer (`sys-cache`).
struct XCache {
    std::string Patron;     // the cache key, 32 hexadecimal digits
    std::string Contenido;  // the answer, compressed
    std::int64_t Intencion = 0;
    std::string Peso;       // size in words of the compressed text
    db::ObjectId Origen;    // the definition that produced the answer
    std::string Funcion;

    static constexpr auto json_fields() {
        return std::tuple{json::field("patron", &XCache::Patron), json::field("contenido", &XCache::Contenido),
                          json::field("intencion", &XCache::Intencion), json::field("peso", &XCache::Peso),
                          json::field("origen", &XCache::Origen), json::field("funcion", &XCache::Funcion)};
    }
};

// One archived definition (`sys-version`): its state before an upload
// under a new version label.
struct Versionado {
    std::string Funcion;
    std::string Version;    // label of the archived state
    std::string Contenido;  // the definition as JSON, compressed
    std::string Autor;
    std::string PesoHumano;  // size in words of the compressed text
    std::int64_t Peso = 0;   // its length in bytes

    static constexpr auto json_fields() {
        return std::tuple{json::field("funcion", &Versionado::Funcion), json::field("version", &Versionado::Version),
                          json::field("contenido", &Versionado::Contenido), json::field("autor", &Versionado::Autor),
                          json::field("pesohumano", &Versionado::PesoHumano), json::field("peso", &Versionado::Peso)};
    }
};

// One measurement of a run (`sys-sensors`), or a journal entry
// (`sys-bitacora`), which adds the user and, by the user's level, the
// statement and the answer. The short JSON keys are for outside tools.
struct Sensor {
    std::string Funcion;
    std::string Version;
    json::Duration Duracion{};
    double Segundos = 0;
    json::Time Fecha;
    std::string Costo;  // size in words of the answer
    std::string Hash;   // MD5 of the answer
    std::int64_t Memoria = 0;
    std::int64_t CPU = 0;
    std::string Usuario;
    std::string Consulta;   // the statement in base64
    std::string Contenido;  // the answer, compressed
    std::string Aplicacion;

    static constexpr auto json_fields() {
        using S = Sensor;
        return std::tuple{json::field("fnx", &S::Funcion).doc("funcion"),   json::field("vr", &S::Version).doc("version"),
                          json::field("dr", &S::Duracion).doc("duracion"),  json::field("seg", &S::Segundos).doc("segundos"),
                          json::field("txt", &S::Fecha).doc("fecha"),       json::field("cst", &S::Costo).doc("costo"),
                          json::field("hsh", &S::Hash).doc("hash"),         json::field("mem", &S::Memoria).doc("memoria"),
                          json::field("cpu", &S::CPU).doc("cpu"),           json::field("usr", &S::Usuario).doc("usuario"),
                          json::field("cons", &S::Consulta).doc("consulta"), json::field("cont", &S::Contenido).doc("contenido"),
                          json::field("app", &S::Aplicacion).doc("aplicacion")};
    }
};

}  // namespace talora::model
