#pragma once
// The stored API definition (one document of `apicore`) and the input groups
// its `entradas` text describes for the DML generator.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/json.hpp"

namespace talora::model {

// One input of a generated clause.
struct Entrada {
    std::string Campo;    // column written into the statement
    std::string Defecto;  // carried, not used
    std::string Alias;    // member of `valores` holding the value
    std::string Tipo;     // value rule (SQLGen::ValidarEntrada)

    static constexpr auto json_fields() {
        return std::tuple{json::field("campo", &Entrada::Campo), json::field("defecto", &Entrada::Defecto),
                          json::field("alias", &Entrada::Alias), json::field("tipo", &Entrada::Tipo)};
    }
};

// One input group: which clause it feeds ("$values", "$set", "$where").
struct Entradas {
    std::string Dml;
    std::string Condicion;  // carried, not used
    std::vector<Entrada> Lista;

    static constexpr auto json_fields() {
        return std::tuple{json::field("dml", &Entradas::Dml), json::field("condicion", &Entradas::Condicion),
                          json::field("entradas", &Entradas::Lista)};
    }
};

// JSON and document keys are the same lower-case word, except the identity
// (`id` in JSON, `_id` in documents). In JSON every member is written; a
// definition stored as a whole record leaves out a false `estatus` and an
// empty `valores` (and an empty identity, so the database assigns one).
struct ApiCore {
    std::string ID;  // object id as 24 lower-case hexadecimal digits
    std::string Modulo;
    std::string Driver;  // connection id of RegistroSQL / RegistroNOSQL
    std::string Tipo;    // "ARCHIVO": a read answers with a CSV file key
    std::string PreCodigo;
    std::string Coleccion;  // non-empty: a document-store definition
    bool Accion = false;    // injection guard on positional values
    std::string Query;
    std::string Parametros;
    std::string Totalizar;
    std::string Columnas;
    std::string Ruta;
    std::string Funcion;  // the name clients call it by
    bool Retorna = false;
    bool Traza = false;
    bool Concurrencia = false;
    bool Migrar = false;
    std::string Metodo;
    std::string Destino;
    int64_t PuertoHttp = 0;
    int64_t PuertoHttps = 0;
    std::string Protocolo;
    int64_t Consumidores = 0;
    std::string Prioridad;
    std::string Entorno;
    bool Estatus = false;
    bool Relacional = false;
    json::Value Valores;
    bool Logs = false;
    int64_t Cache = 0;  // 1: answer cache on
    std::string Descripcion;
    std::string Version;
    std::string Categoria;
    json::Value Entradas;  // a text holding the JSON list of input groups
    json::Value Salidas;
    std::string Funcionalidad;
    json::Value Resultado;
    json::Time Fecha;
    std::string Autor;
    std::string Aplicacion;
    int64_t Distribucion = 0;
    int64_t Duracion = 0;
    int64_t TipoDuracion = 0;
    int64_t Bitacora = 0;  // 1: journal entry per run
    int64_t Respaldo = 0;
    std::string Puente;
    bool InclusionJWT = false;  // user fields substituted into the statement

    static constexpr auto json_fields() {
        using A = ApiCore;
        return std::tuple{json::field("id", &A::ID).doc("_id").omit_empty_in_doc(),
                          json::field("modulo", &A::Modulo),
                          json::field("driver", &A::Driver),
                          json::field("tipo", &A::Tipo),
                          json::field("precodigo", &A::PreCodigo),
                          json::field("coleccion", &A::Coleccion),
                          json::field("accion", &A::Accion),
                          json::field("query", &A::Query),
                          json::field("parametros", &A::Parametros),
                          json::field("totalizar", &A::Totalizar),
                          json::field("columnas", &A::Columnas),
                          json::field("ruta", &A::Ruta),
                          json::field("funcion", &A::Funcion),
                          json::field("retorna", &A::Retorna),
                          json::field("traza", &A::Traza),
                          json::field("concurrencia", &A::Concurrencia),
                          json::field("migrar", &A::Migrar),
                          json::field("metodo", &A::Metodo),
                          json::field("destino", &A::Destino),
                          json::field("puertohttp", &A::PuertoHttp),
                          json::field("puertohttps", &A::PuertoHttps),
                          json::field("protocolo", &A::Protocolo),
                          json::field("consumidores", &A::Consumidores),
                          json::field("prioridad", &A::Prioridad),
                          json::field("entorno", &A::Entorno),
                          json::field("estatus", &A::Estatus).omit_empty_in_doc(),
                          json::field("relacional", &A::Relacional),
                          json::field("valores", &A::Valores).omit_empty_in_doc(),
                          json::field("logs", &A::Logs),
                          json::field("cache", &A::Cache),
                          json::field("descripcion", &A::Descripcion),
                          json::field("version", &A::Version),
                          json::field("categoria", &A::Categoria),
                          json::field("entradas", &A::Entradas),
                          json::field("salidas", &A::Salidas),
                          json::field("funcionalidad", &A::Funcionalidad),
                          json::field("resultado", &A::Resultado),
                          json::field("fecha", &A::Fecha),
                          json::field("autor", &A::Autor),
                          json::field("aplicacion", &A::Aplicacion),
                          json::field("distribucion", &A::Distribucion),
                          json::field("duracion", &A::Duracion),
                          json::field("tipoduracion", &A::TipoDuracion),
                          json::field("bitacora", &A::Bitacora),
                          json::field("respaldo", &A::Respaldo),
                          json::field("puente", &A::Puente),
                          json::field("inclusionjwt", &A::InclusionJWT)};
    }
};

}  // namespace talora::model
