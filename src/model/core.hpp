#pragma once
// The API engine: one `Core` per request runs one stored definition.
//
//   model::Core core;
//   core.Usuario = user;                       // empty on unguarded routes
//   auto r = core.Asignar(members, app_key);   // r.Cuerpo: the answer bytes
//
// The request path reads the definition once, runs one statement and encodes
// the answer once; the records kept about a run (sensor, journal, cache,
// row copy) are written by background tasks that get copies of what they need.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "model/api_core.hpp"
#include "model/literales.hpp"
#include "platform/db/mongo.hpp"
#include "platform/db/sql_pool.hpp"
#include "platform/error.hpp"
#include "security/usuario.hpp"
#include "utils/mensajes.hpp"
#include "utils/traza.hpp"

namespace talora::model {

// One header entry of a read: the column and the kind of its first value.
struct Definicion {
    std::string Nombre;
    std::string Tipo;  // integer32 integer64 double32 double64 number array string

    static constexpr auto json_fields() {
        return std::tuple{json::field("nombre", &Definicion::Nombre), json::field("tipo", &Definicion::Tipo)};
    }
};

// A value of a result row: null, integer, floating number, text, or raw
// bytes (written in JSON as base64 text).
using Dato = std::variant<std::monostate, std::int64_t, double, std::string, db::Bytes>;

// The rows of a read. Each row holds its values in the statement's column
// order; as a map from column name to value, a repeated name keeps the later
// column's value. A row that could not be read holds no values.
struct Filas {
    std::vector<std::string> Columnas;
    std::vector<std::vector<Dato>> Lista;

    std::size_t size() const { return Lista.size(); }
    // The distinct column names in ascending byte order, each with the
    // position of the last column of that name.
    std::vector<std::pair<std::string_view, std::size_t>> Miembros() const;
    // The value of member `nombre` of row `fila`, or null when it has none.
    const Dato* Valor(std::size_t fila, std::string_view nombre) const;
    // The JSON array: one object per row, members in ascending byte order.
    void AgregarJSON(std::string& out) const;
    std::string JSON() const;
};

// The envelope of a relational read: {"Cabecera":…,"Cuerpo":…,"Pie":null}.
struct RS {
    std::vector<Definicion> Cabecera;  // written as null when empty
    Filas Cuerpo;

    std::string JSON() const;
};

// Answer bytes and error of an engine step; both may be set.
struct Respuesta {
    std::string Cuerpo;
    Status Error;
};

// The connections `leerValores` found for a run.
struct Conexiones {
    std::shared_ptr<db::SqlPool> pool;
    std::optional<db::MongoDatabase> base;
    std::string razon;  // why the definition cannot run
};

// What the records kept after a run need of it; copied, since the run is
// over when they are written.
struct Huella {
    std::string ID;
    std::string Funcion;
    std::string Version;
    std::int64_t Cache = 0;
    utils::TiempoProceso Duracion;  // started when the run started
};

// The working record of one run: the definition being run (with the request
// applied), its result, timing and user. Created fresh for every request.
// `Resultado` and `Traza` are the run's own; the definition's stored members
// of those names stay reachable as ApiCore::Resultado and ApiCore::Traza.
class Core : public ApiCore {
public:
    RS Resultado;
    std::int64_t Cantidad = 0;  // rows of the last relational read
    db::ResultSet RowData;      // the rows as the database gave them
    utils::Traza Traza;         // Duracion.Inicio and Duracion.Fin
    security::Usuario Usuario;  // empty without the user guard

    // The run of one request: a direct document insert when `valores` is an
    // object and `coleccion` is not empty, otherwise a definition run.
    // `aplicacion` is the application key of the route (may be empty).
    Respuesta Asignar(const json::Value& miembros, std::string_view aplicacion);
    Respuesta CrearQuery(const json::Value& miembros, std::string_view aplicacion);
    // Loads the definition named by `funcion`, applies the request to it and
    // finds its connections; the definition is left empty when it cannot run.
    Conexiones leerValores(const json::Value& miembros, std::string_view aplicacion);
    // The statement: by the DML generator when `Valores` holds something,
    // otherwise the stored query with the positional values in place.
    Respuesta ParsearApi(Dialecto d);

    // Relational execution.
    Respuesta Select(std::string_view texto, db::SqlPool& pool);
    Dato evaluarDatos(const std::string& nombre, db::Value&& valor, std::size_t fila);
    Respuesta ValidarAPI(std::string_view texto, const std::string& md5);
    Respuesta IUDQuery(std::string_view texto, db::SqlPool& pool);
    // Copies the rows into table `destino` of the "PGODB" connection, one
    // statement per row; the outcome of the last row.
    static utils::Mensajes IUDQueryBash(const std::string& destino, const Filas& filas);

    // Document-store execution. Answers are JSON arrays of documents (members
    // in ascending byte order, object ids as hexadecimal text, dates as RFC
    // 3339 text), `null` when there is none, or a `Mensajes` on failure.
    // Find or delete-one by a JSON filter.
    Respuesta CrearNOSQL(const std::string& coleccion, std::string_view texto, const db::MongoDatabase& base,
                         const std::string& metodo);
    // Find with "filter;projection", or an aggregation after "pipeline#;".
    Respuesta SearchField(const std::string& coleccion, std::string_view texto, const db::MongoDatabase& base,
                          const std::string& metodo);
    Respuesta PipeLineFields(const db::MongoDatabase& base, const db::Bson& etapas, const std::string& coleccion,
                             std::string_view texto);

    // Inserts one document into the system database and answers
    // {"InsertedID":…} (`null` after a failure, reported on the query log).
    // Into "apicore" it is a definition upload (ValidarCore).
    static Respuesta InsertNOSQL(const std::string& coleccion, const json::Value& documento);
    static Respuesta InsertNOSQL(std::string_view coleccion, const Result<db::Bson>& documento);
    // Sets `valor` on the first document matching the JSON filter, inserting
    // one when none matches; on the RegistroNOSQL entry `id`, or the system
    // database when `id` is empty.
    static Respuesta Upsert(std::string_view coleccion, std::string_view filtro, const json::Value& valor,
                            std::string_view id);

    // Definition upload: archives the stored state when the label changes,
    // then updates (or creates) the definition of that `funcion`.
    static Respuesta ValidarCore(const std::string& coleccion, const json::Value& objeto);
    static void VersionarCore(const std::string& funcion, std::string_view version);

    // The answer cache: the stored answer of `clave`, if any.
    std::optional<std::string> validarCache(const std::string& clave) const;
    // Stores the answer under `clave` in the background, when the
    // definition's `cache` is 1.
    void GuardarCache(std::string clave, const std::string& respuesta) const;

    // Every definition of `apicore` as a JSON array (`null` when none).
    Respuesta Listar() const;

    Huella HuellaDe() const;

private:
    Respuesta Select(std::string_view texto, db::SqlPool& pool, const std::string& md5);
    Respuesta Rechazo(std::string msj) const;

    bool estatus_guardado_ = false;  // `estatus` as stored, before the run
};

// "select" when the lower-cased text contains "select", otherwise "insert".
std::string_view evaluarQuery(std::string_view texto);

// {"funcion": <name>}: how definitions are found in `apicore`.
Result<db::Bson> FiltroDeFuncion(std::string_view funcion);
// The stored definition named `funcion`, decoded; the error when there is
// none ("mongo: no documents in result") or it does not decode.
Status CargarDefinicion(const std::string& funcion, ApiCore& d);

// Sets `estatus` of the definitions named `funcion`.
Status actualizarEstatusAPI(const std::string& funcion, bool estatus);

// The workflow connection id of an application ("MYSQLA" when none is
// recorded for it).
Result<std::string> SelectWKFDefinicion(std::string_view aplicacion);

// Refuses a request member of the wrong JSON type (the members the engine
// reads: texts, booleans, and any value for `valores`).
Status RevisarMiembros(const json::Value& miembros);

// The cache key of a document-store statement: the MD5 of its collection
// name followed by its text.
std::string ClaveDocumental(std::string_view coleccion, std::string_view texto);

// The filter and projection texts of "filter;projection" (further pieces
// are ignored).
std::pair<std::string_view, std::string_view> splitSearch(std::string_view texto);
// A JSON array of stage documents (Extended JSON, member order kept) as the
// pipeline's array document.
Result<db::Bson> JSONToPipeline(std::string_view texto);

// Records kept after a run, written in the background.
void cargarCacheVersion(const std::string& nombre, const std::string& version, const std::string& definicion);
void cargarCache(const Huella& huella, const std::string& clave, const std::string& respuesta);
void SensorInit(const Huella& huella, std::int64_t longitud, const std::string& md5);
void BitacoraInit(const Huella& huella, const security::Usuario& usuario, std::int64_t longitud,
                  const std::string& md5, const std::string& respuesta, const std::string& texto);

}  // namespace talora::model
