// Relational writes, and the copy of a read's rows into the "PGODB" connection.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "model/core.hpp"
#include "model/texto.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"

namespace talora::model {

namespace {

// Reads a decimal integer that must span the whole text; a leading '+' is skipped because
// std::from_chars rejects it. "", "+" and "12a" fail as invalid syntax, and range is checked
// before syntax.
Result<std::int64_t> Entero(std::string_view s) {
    std::int64_t n = 0;
    const char* inicio = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(inicio, s.data() + s.size(), n);
    if (r.ec == std::errc::result_out_of_range) return fail("value out of range");
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || inicio == s.data() + s.size()) return fail("invalid syntax");
    return n;
}

// The first column of a returned row read as a 64-bit integer: integers,
// integral floating numbers, and texts that spell a decimal integer.
Result<std::int64_t> LeerEntero(const db::Value& v, const std::string& columna) {
    auto error = [&](std::string_view clase, std::string_view detalle) {
        return fail(fmt::format("sql: Scan error on column index 0, name \"{}\": converting {} to int64: {}", columna,
                                clase, detalle));
    };
    // Alternatives by index: 0 null, 1 int32, 2 int64, 3 float, 4 double, 5 text, 6 bytes.
    switch (v.index()) {
        case 1: return std::get<std::int32_t>(v);
        case 2: return std::get<std::int64_t>(v);
        case 3:
        case 4: {
            const double d = v.index() == 3 ? std::get<float>(v) : std::get<double>(v);
            // The bound stays below 2^63, so the cast is defined; 42.0 gives 42 and 42.5 an error.
            if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
            return error("a floating number", "invalid syntax");
        }
        case 5:
        case 6: {
            const std::string& s = v.index() == 5 ? std::get<std::string>(v) : std::get<db::Bytes>(v).data;
            auto n = Entero(s);
            // For the text "abc" the error reads: converting "abc" to int64: invalid syntax.
            if (!n) return error(fmt::format("\"{}\"", s), n.error().message);
            return n;
        }
        case 0: return error("NULL", "unsupported");
        default: return error("a non-numeric value", "unsupported");
    }
}

// A copy may only name a table: letters, digits, "_" and "." (schema.table).
bool NombreDeTabla(std::string_view t) {
    // "public.ventas" passes; a blank, quote or ';' rejects the copy before any connection is
    // taken.
    if (t.empty()) return false;
    for (char c : t)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    return true;
}

// A column name as the destination reads it: bare when it is a plain name,
// otherwise as a quoted identifier, so no column name can become SQL.
void AgregarColumna(std::string& out, std::string_view nombre) {
    // A plain name is non-empty, starts with no digit, and has only ASCII letters, digits and '_'.
    // Any other name is wrapped in double quotes with inner quotes doubled, so my"col becomes
    // "my""col" and 2col becomes "2col".
    bool plano = !nombre.empty() && !(nombre[0] >= '0' && nombre[0] <= '9');
    for (char c : nombre)
        plano = plano && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (plano) {
        out += nombre;
        return;
    }
    out.push_back('"');
    for (char c : nombre) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AgregarValorCopia(std::string& out, const Dato& v) {
    switch (v.index()) {
        case 1: out += std::to_string(std::get<std::int64_t>(v)); return;
        // Doubles keep two decimals: 3.14159 is written 3.14.
        case 2: out += fmt::format("{:.2f}", std::get<double>(v)); return;
        // Text and bytes are trimmed, then quoted for PostgreSQL.
        case 3: out += Citar(Recortado(std::get<std::string>(v)), Dialecto::postgres); return;
        case 4: out += Citar(Recortado(std::get<db::Bytes>(v).data), Dialecto::postgres); return;
        default: return;  // null: the column stays listed without a value
    }
}

}  // namespace

Respuesta Core::IUDQuery(std::string_view texto, db::SqlPool& pool) {
    utils::Mensajes m;
    m.Tipo = 0;
    m.Fecha = json::Time::now();
    Status error;
    // Without RETURNING (exact case) the statement is executed and its last insert id reported;
    // with it, the first column of the first row is the result.
    if (texto.find("RETURNING") == std::string_view::npos) {
        auto r = pool.execute(texto);
        if (r) {
            m.Msj = std::to_string(r->last_insert_id);
            m.Tipo = 1;
        } else {
            error = r.error();
        }
    } else {
        auto r = pool.query(texto);
        // Stays as this error when the query succeeds but returns no row or an empty first row.
        Result<std::int64_t> valor = fail("sql: no rows in result set");
        if (!r) valor = std::unexpected(r.error());
        else if (!r->rows.empty() && !r->rows[0].empty()) valor = LeerEntero(r->rows[0][0], r->columns[0]);
        if (valor) {
            m.Msj = std::to_string(*valor);
            m.Tipo = 1;
        } else {
            error = valor.error();
        }
    }
    // Either failure leaves Tipo 0 and puts the driver's text in Msj; the answer itself never
    // carries an error part.
    if (error) {
        m.Msj = "Error ejecutando consulta: " + error->message;
        system::LogQuery().Println("Core.IUDQuery : ", texto, *error);
    }
    return {json::encode(m), std::nullopt};
}

utils::Mensajes Core::IUDQueryBash(const std::string& destino, const Filas& filas) {
    utils::Mensajes ultimo;
    // An invalid table name or a missing PGODB connection returns an empty message and runs
    // nothing.
    if (!NombreDeTabla(destino)) return ultimo;
    auto pgodb = system::RegistroSQL("PGODB");
    if (!pgodb.DB) return ultimo;
    // Each member pairs a column name with its position in a row; the column list is built once
    // and reused for every INSERT.
    const auto miembros = filas.Miembros();
    std::string columnas;
    for (const auto& [nombre, i] : miembros) {
        if (!columnas.empty()) columnas.push_back(',');
        AgregarColumna(columnas, nombre);
    }
    for (const auto& valores : filas.Lista) {
        std::string sql = "INSERT INTO " + destino + " (";
        std::string lista;
        // An empty row gives INSERT INTO t () VALUES ();.
        if (!valores.empty()) {
            sql += columnas;
            for (std::size_t k = 0; k < miembros.size(); ++k) {
                if (k > 0) lista.push_back(',');
                AgregarValorCopia(lista, valores[miembros[k].second]);
            }
        }
        sql += ") VALUES (" + lista + ");";
        // Each row is its own statement; only the last one's outcome is returned, and earlier
        // failures are not reported.
        ultimo = utils::Mensajes{};
        ultimo.Fecha = json::Time::now();
        if (auto r = pgodb.DB->execute(sql); r) {
            ultimo.Msj = "Proceso Exitoso";
            ultimo.Tipo = 1;
        } else {
            ultimo.Msj = "Erro ejecutando consulta: " + r.error().message;
            ultimo.Tipo = 0;
        }
    }
    return ultimo;
}

}  // namespace talora::model
