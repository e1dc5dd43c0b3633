// Loading a definition for a run, its connections and its stored status.
#include <algorithm>
#include <array>

#include "model/core.hpp"
#include "model/miembros.hpp"
#include "platform/db/record_bson.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"

namespace talora::model {

namespace {

// Searches for "wkf" anywhere in the name, ignoring ASCII case. Only the name's letters are
// lowered, since the pattern is already lowercase. Both "Wkf_Alta" and "WKF_CDefinicion" match,
// and the caller excludes the second.
bool ContieneWKF(std::string_view funcion) {
    constexpr std::string_view kWkf = "wkf";
    return std::search(funcion.begin(), funcion.end(), kWkf.begin(), kWkf.end(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
           }) != funcion.end();
}

// A workflow identifier as text, as a scan into a text would give it.
Result<std::string> TextoDeFila(const db::Value& v) {
    // Text and bytes pass through as they are, and both integer widths become decimal text. Null
    // and every other type fail with a scan-style message that names column "driv".
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    if (const auto* b = std::get_if<db::Bytes>(&v)) return b->data;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (const auto* n = std::get_if<std::int32_t>(&v)) return std::to_string(*n);
    if (db::is_null(v)) return fail("sql: Scan error on column index 0, name \"driv\": converting NULL to string is unsupported");
    return fail("sql: Scan error on column index 0, name \"driv\": unsupported value for a string");
}

}  // namespace

// Loads the stored definition named by the request's "funcion" and chooses its SQL pool and
// document base. It then replaces the ApiCore part of this Core with that definition, overlaid
// with the request's members. On failure the ApiCore part is reset and `razon` explains why. The
// returned pool and base may be null.
Conexiones Core::leerValores(const json::Value& miembros, std::string_view aplicacion) {
    Conexiones cx;
    const std::string funcion(TextoDe(miembros, "funcion"));
    ApiCore d;
    if (auto err = CargarDefinicion(funcion, d)) {
        system::LogSistema().Println("No existe la funcion: ", funcion, *err);
        // The reset stops any field of an earlier definition from reaching this request.
        static_cast<ApiCore&>(*this) = ApiCore{};
        cx.razon = "Verifique la funcion no exite: " + funcion;
        return cx;
    }

    bool sql = false;
    // The SQL side counts only when the driver's registry entry has a status and an open
    // connection.
    if (auto entrada = system::RegistroSQL(d.Driver); entrada.Estatus && entrada.DB) {
        // "WKF_CDefinicion" contains "wkf" but uses its own driver.
        if (ContieneWKF(funcion) && funcion != "WKF_CDefinicion") {
            // Workflow definitions run on the connection their application names.
            Status error;
            auto id = SelectWKFDefinicion(aplicacion);
            if (id) cx.pool = system::RegistroSQL(*id).DB;
            else error = id.error();
            // The pool is also null when the lookup succeeded but that driver has no open
            // connection; the logged error is then empty.
            if (!cx.pool) {
                system::LogSistema().Println("No existe el driver para el workflow", funcion, error);
                static_cast<ApiCore&>(*this) = ApiCore{};
                cx.razon = "Verifique la funcion no exite: Driver " + funcion;
                return cx;
            }
        } else {
            cx.pool = std::move(entrada.DB);
        }
        sql = true;
    }
    // The document base is looked up under the same driver name whenever the stored definition has
    // a collection, and it may be null.
    if (!d.Coleccion.empty()) cx.base = system::RegistroNOSQL(d.Driver).DB;

    // The request replaces these fields; their stored values are never used.
    estatus_guardado_ = d.Estatus;
    d.Parametros = TextoDe(miembros, "parametros");
    d.Migrar = LogicoDe(miembros, "migrar");
    d.PreCodigo = TextoDe(miembros, "precodigo");
    d.Destino = TextoDe(miembros, "destino");
    d.Retorna = LogicoDe(miembros, "retorna");
    // This is computed before the request's "coleccion" is applied below, so a collection named
    // only in the request cannot make a definition usable.
    d.Estatus = sql || !d.Coleccion.empty();
    d.Funcion = funcion;
    const json::Value* valores = Miembro(miembros, "valores");
    d.Valores = valores ? *valores : json::Value();
    // An empty or absent request collection keeps the stored one.
    if (auto coleccion = TextoDe(miembros, "coleccion"); !coleccion.empty()) d.Coleccion = coleccion;
    static_cast<ApiCore&>(*this) = std::move(d);
    return cx;
}

Result<db::Bson> FiltroDeFuncion(std::string_view funcion) {
    return db::BsonBuilder().append_string("funcion", funcion).finish();
}

// Returns no error on success. A missing document gives a "no documents" error, and otherwise the
// decoding result is returned.
Status CargarDefinicion(const std::string& funcion, ApiCore& d) {
    auto base = system::BaseDeSistemaConectada();
    if (!base) return base.error();
    auto filtro = FiltroDeFuncion(funcion);
    if (!filtro) return filtro.error();
    auto documento = base->find_one("apicore", *filtro);
    if (!documento) return documento.error();
    if (!*documento) return Error{"mongo: no documents in result"};
    return db::from_document(**documento, d);
}

// Sets "estatus" on the apicore document whose "funcion" equals the name. A name that matches
// nothing is not an error, since the update result is not inspected.
Status actualizarEstatusAPI(const std::string& funcion, bool estatus) {
    auto base = system::BaseDeSistemaConectada();
    if (!base) return base.error();
    auto igual = db::BsonBuilder().append_string("$eq", funcion).finish();
    if (!igual) return igual.error();
    auto filtro = db::BsonBuilder().append_document("funcion", *igual).finish();
    auto campos = db::BsonBuilder().append_bool("estatus", estatus).finish();
    if (!filtro) return filtro.error();
    if (!campos) return campos.error();
    auto r = base->update_one("apicore", *filtro, db::set_update(*campos), false);
    if (!r) return r.error();
    return std::nullopt;
}

// Queries through the "MYSQLA" pool, writing the placeholder as "$1" on postgres and "?"
// elsewhere.
Result<std::string> SelectWKFDefinicion(std::string_view aplicacion) {
    auto flujo = system::RegistroSQL("MYSQLA");
    if (!flujo.DB) return fail("sql: database is closed");
    // The key is a bound value, never part of the text.
    const std::string sql = std::string("SELECT driv FROM WKF_001_Definicion WHERE idap = (SELECT id FROM "
                                        "SEC_001_Aplicacion WHERE llav = ") +
                            (flujo.DB->driver() == "postgres" ? "$1" : "?") + ")";
    const std::array<db::Value, 1> argumentos{std::string(aplicacion)};
    auto filas = flujo.DB->query(sql, argumentos);
    if (!filas) return std::unexpected(filas.error());
    std::string driver;
    // If several rows come back, the last readable one wins. Unreadable rows are logged and
    // skipped.
    for (const auto& fila : filas->rows) {
        auto valor = TextoDeFila(fila.at(0));
        if (!valor) {
            system::LogSistema().Println("No existe [MYSQLA] el driver para el workflow ", aplicacion, valor.error());
            continue;
        }
        driver = std::move(*valor);
    }
    // With no rows, or none readable, the workflow falls back to "MYSQLA" itself.
    if (driver.empty()) driver = "MYSQLA";
    return driver;
}

}  // namespace talora::model
