// The dispatcher: from a request's members to the answer of its definition.
#include <algorithm>

#include "model/core.hpp"
#include "model/miembros.hpp"
#include "model/parametros.hpp"
#include "model/sql_gen.hpp"
#include "platform/db/record_bson.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "utils/cifrado.hpp"
#include "utils/consola.hpp"
#include "utils/segundo_plano.hpp"

namespace talora::model {

namespace {

// Null never reaches this, because Miembro drops null members. Every numeric kind, and any other
// type not listed, reads as "number".
const char* Clase(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::object: return "object";
        case json::Value::value_t::array: return "array";
        case json::Value::value_t::string: return "string";
        case json::Value::value_t::boolean: return "bool";
        default: return "number";
    }
}

constexpr std::string_view kTextos[] = {"funcion", "parametros", "precodigo", "coleccion", "destino"};
constexpr std::string_view kLogicos[] = {"retorna", "migrar"};

}  // namespace

// Checks the text members, then the logical ones, in table order and returns the first mismatch.
// Absent and null members pass. For example, {"retorna":"si"} gives "json: cannot unmarshal string
// into member retorna of type bool".
Status RevisarMiembros(const json::Value& miembros) {
    auto revisar = [&](std::string_view clave, bool texto) -> Status {
        const json::Value* v = Miembro(miembros, clave);
        if (!v || (texto ? v->is_string() : v->is_boolean())) return std::nullopt;
        return Error{"json: cannot unmarshal " + std::string(Clase(*v)) + " into member " + std::string(clave) +
                     " of type " + (texto ? "string" : "bool")};
    };
    for (auto clave : kTextos)
        if (auto err = revisar(clave, true)) return err;
    for (auto clave : kLogicos)
        if (auto err = revisar(clave, false)) return err;
    return std::nullopt;
}

// Any occurrence of "select", in any ASCII case and anywhere in the text, marks a read. Everything
// else counts as "insert".
std::string_view evaluarQuery(std::string_view texto) {
    constexpr std::string_view kSelect = "select";
    const auto it = std::search(texto.begin(), texto.end(), kSelect.begin(), kSelect.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
    });
    return it != texto.end() ? "select" : "insert";
}

// The fingerprint is a copy of these fields, so background tasks do not depend on the Core staying
// alive.
Huella Core::HuellaDe() const { return Huella{ID, Funcion, Version, Cache, Traza.Duracion}; }

// A rejection is a message of type 0 in the body; the Respuesta itself carries no error.
Respuesta Core::Rechazo(std::string msj) const {
    utils::Mensajes m;
    m.Msj = std::move(msj);
    m.Tipo = 0;
    m.Fecha = json::Time::now();
    return {json::encode(m), std::nullopt};
}

// An object "valores" together with a non-empty "coleccion" is inserted straight into that
// collection without loading any definition. Every other request goes through CrearQuery. The
// timer spans both paths.
Respuesta Core::Asignar(const json::Value& miembros, std::string_view aplicacion) {
    Traza.Duracion.Iniciar();
    const std::string_view coleccion = TextoDe(miembros, "coleccion");
    const json::Value* valores = Miembro(miembros, "valores");
    Respuesta r = valores && valores->is_object() && !coleccion.empty()
                      ? InsertNOSQL(std::string(coleccion), *valores)
                      : CrearQuery(miembros, aplicacion);
    Traza.Duracion.Finalizar();
    // Every answer, failures included, leaves one sensor record.
    utils::EnSegundoPlano([huella = HuellaDe(), longitud = static_cast<std::int64_t>(r.Cuerpo.size()),
                           md5 = utils::GenerarMD5(r.Cuerpo)] { SensorInit(huella, longitud, md5); });
    return r;
}

// "Valores" counts as input for generation unless it is null, an empty string or an empty object,
// so an empty array still goes to SQLGen. Otherwise the parameters are put into the stored Query.
Respuesta Core::ParsearApi(Dialecto d) {
    const bool generado = !Valores.is_null() && !(Valores.is_string() && Valores.get_ref<const std::string&>().empty()) &&
                           !(Valores.is_object() && Valores.empty());
    if (generado) {
        auto [sentencia, error] = SQLGen(d).Ejecutar(*this);
        return {std::move(sentencia), std::move(error)};
    }
    return {parsearParametros(Parametros, Query, Accion, d), std::nullopt};
}

Respuesta Core::CrearQuery(const json::Value& miembros, std::string_view aplicacion) {
    utils::Mensajes msj;
    msj.Tipo = 1;
    msj.Fecha = json::Time::now();

    Conexiones cx = leerValores(miembros, aplicacion);
    // Estatus is false when the definition did not load or has neither a SQL nor a document side.
    if (!Estatus) return Rechazo(std::move(cx.razon));

    const bool documental = !Coleccion.empty();
    // Without a pool the driver name is empty, which DialectoDe reads as postgres.
    const Dialecto dialecto = documental ? Dialecto::json : DialectoDe(cx.pool ? cx.pool->driver() : "");
    Respuesta sentencia = ParsearApi(dialecto);
    std::string texto;
    // The blank between the pre-code and the statement is written even when the pre-code is empty.
    texto.reserve(PreCodigo.size() + 1 + sentencia.Cuerpo.size());
    texto += PreCodigo;
    texto += ' ';
    texto += sentencia.Cuerpo;
    // The user values are substituted after assembly, so they reach the pre-code as well.
    if (InclusionJWT)
        texto = documental ? reemplazarJSONParametros(texto, Usuario) : reemplazarQueryParametros(texto, Usuario, dialecto);

    const bool lectura = evaluarQuery(texto) == "select";
    // The hash of the final text is the log key, and for relational definitions also the cache
    // key.
    const std::string h = utils::GenerarMD5(texto);

    // A generation error is answered as a type 1 message with no error on the Respuesta, and
    // nothing runs.
    if (sentencia.Error) {
        msj.Msj = "Error fnx ( " + Funcion + " ) en los valores de entrada del formato JSON ";
        msj.Contenido = sentencia.Error->message;
        system::LogQuery().Println(h, texto, msj.Msj);
        return {json::encode(msj), std::nullopt};
    }

    const std::string clave = documental ? ClaveDocumental(Coleccion, texto) : h;
    msj.Msj = "Proceso finalizado";

    Respuesta r;
    // A cache hit skips the database on both paths, and on the relational path it is still logged
    // and recorded below.
    if (auto guardada = validarCache(clave)) {
        r.Cuerpo = std::move(*guardada);
    } else if (!documental) {
        if (!cx.pool) return Rechazo({});
        if (!lectura) {
            r = IUDQuery(texto, *cx.pool);
        } else if (Retorna || !Migrar) {
            r = Select(texto, *cx.pool, h);
        } else {
            // The rows only feed the copy: nobody waits for the read.
            utils::EnSegundoPlano([copia = std::make_shared<Core>(*this), pool = cx.pool, texto, h] {
                // The shared copy keeps its own Core alive for the task after this request
                // returns.
                copia->Select(texto, *pool, h);
            });
            r.Cuerpo = json::encode(msj);
        }
    } else {
        // A collection without a database behind it (a request naming one
        // for a relational definition, or a connection that is down).
        if (!cx.base) return Rechazo({});
        // A ';' anywhere in the text selects SearchField; otherwise CrearNOSQL runs.
        r = texto.find(';') == std::string::npos ? CrearNOSQL(Coleccion, texto, *cx.base, Metodo)
                                                 : SearchField(Coleccion, texto, *cx.base, Metodo);
        if (Logs) system::LogQuery().Println(clave, Coleccion + ": " + texto);
        // Document answers return here, before the general log and the record below.
        return r;
    }

    if (Logs) system::LogQuery().Println(clave, texto);
    // Only Bitacora 1 writes a record, which holds the user, the answer's size and MD5, the answer
    // and the text.
    if (Bitacora == 1) {
        utils::EnSegundoPlano([huella = HuellaDe(), usuario = Usuario, respuesta = r.Cuerpo, texto] {
            BitacoraInit(huella, usuario, static_cast<std::int64_t>(respuesta.size()), utils::GenerarMD5(respuesta),
                         respuesta, texto);
        });
    }
    return r;
}

// Gives the text "null" when the base is down, the query fails or there are no definitions, and
// otherwise a JSON array of every definition.
Respuesta Core::Listar() const {
    auto base = system::BaseDeSistemaConectada();
    if (!base) return {"null", base.error()};
    auto documentos = base->find("apicore", db::Bson{});
    if (!documentos) return {"null", documentos.error()};
    if (documentos->empty()) return {"null", std::nullopt};
    std::string out = "[";
    for (const auto& documento : *documentos) {
        ApiCore definicion;
        // A member of the wrong type is reported; the rest is still listed.
        utils::Error(db::from_document(documento, definicion));
        // A comma goes before each element but the first, since the text is only "[" until then.
        if (out.size() > 1) out.push_back(',');
        json::append(out, definicion);
    }
    out.push_back(']');
    return {std::move(out), std::nullopt};
}

}  // namespace talora::model
