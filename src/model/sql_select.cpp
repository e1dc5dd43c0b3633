// Relational reads: rows as JSON objects, the header from the first row, or
// a CSV file in their place.
#include <algorithm>
#include <charconv>

#include "model/core.hpp"
#include "model/export.hpp"
#include "model/texto.hpp"
#include "system/log.hpp"
#include "utils/cifrado.hpp"
#include "utils/ficheros.hpp"
#include "utils/segundo_plano.hpp"

namespace talora::model {

namespace {

// Whether the text reads as a 64-bit floating number (sign, digits,
// fraction, exponent, or an infinity or NaN spelled out).
bool EsFlotante(std::string_view s) {
    // Only one leading sign counts: "+-1" fails at the second sign check below, although
    // from_chars would otherwise read the rest as -1.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty()) return false;
    // The comparison ignores case by setting bit 0x20 on the text's bytes, so "Inf", "-INFINITY"
    // and "NaN" match, while "infin" does not.
    for (std::string_view especial : {"inf", "infinity", "nan"})
        if (s.size() == especial.size() &&
            std::equal(s.begin(), s.end(), especial.begin(), [](char a, char b) { return (a | 0x20) == b; }))
            return true;
    if (s[0] == '+' || s[0] == '-') return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed and in range: "1.5x" and "1e400" fail, while "1e5" and ".5"
    // pass.
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

void AgregarDato(std::string& out, const Dato& v) {
    switch (v.index()) {
        case 1: json::append_int(out, std::get<std::int64_t>(v)); return;
        case 2: json::append_double(out, std::get<double>(v)); return;
        case 3: json::append_string(out, std::get<std::string>(v)); return;
        case 4:
            out.push_back('"');
            // Raw bytes are written as a base64 JSON string; index 0 and any other alternative
            // become null.
            json::base64_append(out, std::get<db::Bytes>(v).data);
            out.push_back('"');
            return;
        default: out += "null"; return;
    }
}

}  // namespace

// ---------------------------------------------------------------- rows

std::vector<std::pair<std::string_view, std::size_t>> Filas::Miembros() const {
    std::vector<std::pair<std::string_view, std::size_t>> m;
    m.reserve(Columnas.size());
    for (std::size_t i = 0; i < Columnas.size(); ++i) m.emplace_back(Columnas[i], i);
    // By name, and within one name the later column first, which unique keeps.
    std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) {
        // Example: columns id, n, id sort to (id,2), (id,0), (n,1), and unique keeps (id,2) and
        // (n,1). A repeated name therefore shows its last column, and members come out in name
        // order.
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    m.erase(std::unique(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), m.end());
    return m;
}

const Dato* Filas::Valor(std::size_t fila, std::string_view nombre) const {
    if (fila >= Lista.size()) return nullptr;
    const auto& valores = Lista[fila];
    // Scanning from the last column agrees with Miembros: a repeated name yields its later value.
    // A row shorter than the columns gives null.
    for (std::size_t i = Columnas.size(); i-- > 0;)
        if (Columnas[i] == nombre) return i < valores.size() ? &valores[i] : nullptr;
    return nullptr;
}

void Filas::AgregarJSON(std::string& out) const {
    const auto miembros = Miembros();
    // Each member name is escaped once, not once per row.
    std::vector<std::string> claves;
    claves.reserve(miembros.size());
    for (const auto& [nombre, i] : miembros) {
        std::string c;
        json::append_string(c, nombre);
        c.push_back(':');
        claves.push_back(std::move(c));
    }
    out.push_back('[');
    for (std::size_t f = 0; f < Lista.size(); ++f) {
        if (f > 0) out.push_back(',');
        out.push_back('{');
        const auto& valores = Lista[f];
        // A row with no values is written as {} rather than as a row of nulls; a row shorter than
        // the columns fills the missing members with null.
        if (!valores.empty()) {
            for (std::size_t k = 0; k < miembros.size(); ++k) {
                if (k > 0) out.push_back(',');
                out += claves[k];
                const std::size_t i = miembros[k].second;
                AgregarDato(out, i < valores.size() ? valores[i] : Dato{});
            }
        }
        out.push_back('}');
    }
    out.push_back(']');
}

std::string Filas::JSON() const {
    std::string out;
    AgregarJSON(out);
    return out;
}

std::string RS::JSON() const {
    std::string out;
    // A size guess only: 40 bytes per header entry and 24 per cell.
    out.reserve(64 + Cabecera.size() * 40 + Cuerpo.size() * Cuerpo.Columnas.size() * 24);
    out += "{\"Cabecera\":";
    // A result with no rows has an empty header, which is written as null; Pie is always null.
    if (Cabecera.empty()) out += "null";
    else json::append(out, Cabecera);
    out += ",\"Cuerpo\":";
    Cuerpo.AgregarJSON(out);
    out += ",\"Pie\":null}";
    return out;
}

// ---------------------------------------------------------------- reads

Dato Core::evaluarDatos(const std::string& nombre, db::Value&& valor, std::size_t fila) {
    Dato dato;
    std::string_view tipo = "string";
    switch (valor.index()) {
        // 32-bit integers and floats are widened to the single integer and floating types Dato
        // holds; only the tag keeps the source width.
        case 1: dato = static_cast<std::int64_t>(std::get<std::int32_t>(valor)); tipo = "integer32"; break;
        case 2: dato = std::get<std::int64_t>(valor); tipo = "integer64"; break;
        case 3: dato = static_cast<double>(std::get<float>(valor)); tipo = "double32"; break;
        case 4: dato = std::get<double>(valor); tipo = "double64"; break;
        case 5: dato = std::move(std::get<std::string>(valor)); break;
        case 6: {
            db::Bytes bytes = std::move(std::get<db::Bytes>(valor));
            Recortar(bytes.data);
            // Bytes are trimmed first, so " 1.5 " is tagged "number" and other bytes "array";
            // either way the value stays bytes and is written as base64.
            tipo = EsFlotante(bytes.data) ? "number" : "array";
            dato = std::move(bytes);
            break;
        }
        default: break;  // null, booleans, times and the rest: null
    }
    // fila counts from 1, so only the first row adds header entries, one per column in column
    // order.
    if (fila == 1) Resultado.Cabecera.push_back(Definicion{nombre, std::string(tipo)});
    return dato;
}

// The MD5 of the statement text is both the cache key and, for ARCHIVO reads, the file name.
Respuesta Core::Select(std::string_view texto, db::SqlPool& pool) { return Select(texto, pool, utils::GenerarMD5(texto)); }

Respuesta Core::Select(std::string_view texto, db::SqlPool& pool, const std::string& md5) {
    auto leido = pool.query(texto);
    if (!leido) {
        utils::Mensajes m;
        m.Msj = "Select fallo";
        m.Tipo = 99;
        m.Fecha = json::Time::now();
        system::LogQuery().Println("Core.Select: ", texto, leido.error());
        // A failed query returns the encoded message with Tipo 99 as the body and "ERR 99" as the
        // error, before Resultado or the cache is touched.
        return {json::encode(m), Error{"ERR 99"}};
    }
    RowData = std::move(*leido);

    // The rows leave RowData as they are read; reading the last closes it.
    Filas& filas = Resultado.Cuerpo;
    // Columns are moved rather than copied, and each cell is moved out of its row, so the loop
    // spends RowData.
    filas.Columnas = std::move(RowData.columns);
    filas.Lista.reserve(RowData.rows.size());
    for (std::size_t f = 0; f < RowData.rows.size(); ++f) {
        auto& fila = RowData.rows[f];
        std::vector<Dato> valores;
        valores.reserve(fila.size());
        // f + 1 numbers rows from 1, which is what evaluarDatos' header rule expects.
        for (std::size_t c = 0; c < fila.size(); ++c) valores.push_back(evaluarDatos(filas.Columnas[c], std::move(fila[c]), f + 1));
        filas.Lista.push_back(std::move(valores));
    }
    RowData = {};

    if (Migrar) {
        // The lambda captures the destination and the rows by value, so the background insert
        // works on its own copy.
        utils::EnSegundoPlano([destino = Destino, copia = filas] { IUDQueryBash(destino, copia); });
    }
    Cantidad = static_cast<std::int64_t>(filas.size());
    Respuesta r = ValidarAPI(texto, md5);

    // `estatus` becomes true; when it already is, there is nothing to write.
    if (!estatus_guardado_) {
        // A failed status write is returned in r.Error and leaves the flag unset, so the next
        // Select tries again; the body is still cached and returned.
        r.Error = actualizarEstatusAPI(Funcion, true);
        if (!r.Error) estatus_guardado_ = true;
    }
    GuardarCache(md5, r.Cuerpo);
    return r;
}

Respuesta Core::ValidarAPI(std::string_view, const std::string& md5) {
    // Any type other than ARCHIVO returns the rows as JSON in the body, with no error.
    if (Tipo != "ARCHIVO") return {Resultado.JSON(), std::nullopt};

    // The same statement always maps to the same file, written once.
    const utils::Archivo archivo{"tmp/file/cdn/" + md5 + ".csv"};
    if (auto creado = archivo.Crear()) {
        if (!utils::EsNoExiste(creado)) system::LogSistema().Println(creado->message);
        if (auto err = archivo.Escribir(Export{}.CsvFromSQL(Resultado.Cabecera, Resultado.Cuerpo)))
            system::LogSistema().Println(err->message);
    }
    // Instead of the rows, the client gets the md5 the file name is built from, with Tipo 1.
    utils::Mensajes m;
    m.Msj = md5;
    m.Tipo = 1;
    return {json::encode(m), std::nullopt};
}

}  // namespace talora::model
