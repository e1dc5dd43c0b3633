/*
 * Fills stored statements at run time with the client's positional values and with the
 * authenticated user's fields. Sustituir writes each positional value escaped for the lexical
 * state reached by the text written so far. RecorrerCoincidencias walks regular-expression matches
 * for user fields. Each match is checked against a zone map of the original text, built once on
 * the first match that names a field, so only genuine literals or JSON values change. Both
 * user-field forms look fields up in one static table, by SQL name or by JSON key.
 */
#include "model/parametros.hpp"

#include <re2/re2.h>

#include <array>
#include <functional>
#include <optional>

#include "model/texto.hpp"
#include "platform/json/json.hpp"
#include "system/log.hpp"
#include "waf/injection.hpp"

namespace talora::model {

namespace {

// Written unescaped in place of a rejected value.
constexpr std::string_view kErrorSQLi = "'ERROR_SQLI'";

// Every occurrence of `marca`, left to right, by the value escaped for the
// place of that occurrence in the text written so far.
std::string Sustituir(std::string_view texto, std::string_view marca, std::string_view valor, Dialecto d) {
    std::string out;
    out.reserve(texto.size() + valor.size() + 8);
    size_t desde = 0;
    for (size_t p; (p = texto.find(marca, desde)) != std::string_view::npos; desde = p + marca.size()) {
        out.append(texto, desde, p - desde);
        // The state is computed over the output, including earlier replacements, not over the
        // original text.
        out += Escribir(valor, EstadoFinal(out, d), out, d);
    }
    out.append(texto, desde);
    return out;
}

// ---------------------------------------------------------------- user fields

enum class Clase { texto, entero, otro };

struct CampoUsuario {
    std::string_view nombre;  // field name, matched by the SQL form
    std::string_view clave;   // JSON key, matched by the document form
    Clase clase;
    // Renders the field as text; the table's capture-less lambdas convert to this pointer.
    std::string (*valor)(const security::Usuario&);
};

// The fields in their declared order; the text form of the non-text ones is
// the decimal integer, RFC 3339 time or JSON of the record.
const std::array<CampoUsuario, 23>& CamposUsuario() {
    using U = security::Usuario;
    static const std::array<CampoUsuario, 23> campos{{
        {"ID", "id", Clase::texto, [](const U& u) { return u.ID; }},
        {"Cedula", "cedula", Clase::texto, [](const U& u) { return u.Cedula; }},
        {"Nombre", "nombre", Clase::texto, [](const U& u) { return u.Nombre; }},
        {"Login", "usuario", Clase::texto, [](const U& u) { return u.Login; }},
        {"Correo", "correo", Clase::texto, [](const U& u) { return u.Correo; }},
        {"TipoAcceso", "tipoacceso", Clase::texto, [](const U& u) { return u.TipoAcceso; }},
        {"Respaldo", "respaldo", Clase::texto, [](const U& u) { return u.Respaldo; }},
        {"Expirar", "expirar", Clase::texto, [](const U& u) { return u.Expirar; }},
        {"Cargo", "cargo", Clase::texto, [](const U& u) { return u.Cargo; }},
        {"Direccion", "direccion", Clase::texto, [](const U& u) { return u.Direccion; }},
        {"Sistema", "sistema", Clase::texto, [](const U& u) { return u.Sistema; }},
        {"Situacion", "situacion", Clase::texto, [](const U& u) { return u.Situacion; }},
        {"Sucursal", "sucursal", Clase::texto, [](const U& u) { return u.Sucursal; }},
        {"Departamento", "departamento", Clase::texto, [](const U& u) { return u.Departamento; }},
        {"Telefono", "telefono", Clase::texto, [](const U& u) { return u.Telefono; }},
        {"EndPoint", "endpoint", Clase::texto, [](const U& u) { return u.EndPoint; }},
        {"Clave", "clave", Clase::texto, [](const U& u) { return u.Clave; }},
        {"FechaCreacion", "fechacreacion", Clase::otro, [](const U& u) { return u.FechaCreacion.rfc3339(); }},
        {"Estatus", "estatus", Clase::entero, [](const U& u) { return std::to_string(u.Estatus); }},
        {"Token", "token", Clase::texto, [](const U& u) { return u.Token; }},
        {"Perfil", "Perfil", Clase::otro, [](const U& u) { return json::encode(u.Perfil); }},
        {"FirmaDigital", "FirmaDigital", Clase::otro, [](const U& u) { return json::encode(u.FirmaDigital); }},
        {"Aplicacion", "Aplicacion", Clase::otro, [](const U& u) { return json::encode(u.Aplicacion); }},
    }};
    return campos;
}

// Returns the first entry whose selected member equals palabra ignoring letter case, or nullptr.
// The member pointer chooses between nombre and clave, so "LOGIN" finds Login by name and
// "usuario" finds it by key.
const CampoUsuario* BuscarCampo(std::string_view palabra, std::string_view CampoUsuario::*nombre) {
    for (const auto& c : CamposUsuario())
        if (json::keys_equal_fold(c.*nombre, palabra)) return &c;
    return nullptr;
}

bool Citada(Zona z) { return z == Zona::literal || z == Zona::comillas; }

// Every match of `re` in `texto`, in order, handed to `reemplazo`, which
// writes the replacement (true) or leaves the match as it is (false).
std::string RecorrerCoincidencias(std::string_view texto, const RE2& re,
                                  const std::function<bool(const re2::StringPiece*, std::string&)>& reemplazo) {
    std::string out;
    re2::StringPiece g[3];
    size_t desde = 0;
    // Where the next unread stretch of the original begins; a match that stays unchanged is copied
    // later with the text around it.
    size_t copiado = 0;
    while (desde <= texto.size() &&
           re.Match(re2::StringPiece(texto.data(), texto.size()), desde, texto.size(), RE2::UNANCHORED, g, 3)) {
        const size_t inicio = static_cast<size_t>(g[0].data() - texto.data());
        const size_t fin = inicio + g[0].size();
        std::string nuevo;
        if (reemplazo(g, nuevo)) {
            out.append(texto, copiado, inicio - copiado);
            out += nuevo;
            copiado = fin;
        }
        // An empty match advances one character so the loop ends; the <= bound lets a final empty
        // match at the end be tried.
        desde = fin > inicio ? fin : fin + 1;
    }
    out.append(texto, copiado);
    return out;
}

}  // namespace

std::vector<std::string_view> DividirParametros(std::string_view parametros) {
    // "a,b##c" gives "a,b" and "c", while "a,b" gives "a" and "b".
    auto piezas = Partir(parametros, "##");
    if (piezas.size() >= 2) return piezas;
    return Partir(parametros, ",");
}

std::string parsearParametros(std::string_view parametros, std::string_view query, bool accion, Dialecto d) {
    const auto valores = DividirParametros(parametros);
    std::string texto(query);
    for (size_t k = valores.size(); k-- > 0;) {
        const std::string marca = "$" + std::to_string(k);
        const std::string_view valor = valores[k];
        if (accion) {
            // A rejected value turns every $k into kErrorSQLi and is logged; its own text never
            // enters the statement.
            if (auto err = waf::Detect{}.Injection(valor, waf::SQLiPatterns())) {
                texto = ReemplazarTodo(texto, marca, kErrorSQLi);
                system::LogSistema().Println("SQLi " + err->message, valor);
                continue;
            }
        }
        if (texto.find(marca) != std::string::npos) texto = Sustituir(texto, marca, valor, d);
    }
    return texto;
}

std::string reemplazarQueryParametros(std::string_view texto, const security::Usuario& usuario, Dialecto d) {
    // Group 1 is the name and group 2 the text between two quotes, each ' or "; the zone checks
    // below decide whether the pair is a real literal.
    static const RE2 re(R"((\b\w+\b)\s*=\s*['"]([^'"]*)['"])");
    std::optional<MapaZonas> mapa;
    return RecorrerCoincidencias(texto, re, [&](const re2::StringPiece* g, std::string& nuevo) {
        const CampoUsuario* campo = BuscarCampo(std::string_view(g[1].data(), g[1].size()), &CampoUsuario::nombre);
        if (!campo) return false;
        // Zones belong to the original text, which the match offsets point into; a text that names
        // no user field never builds them.
        if (!mapa) mapa = Zonas(texto, d);
        const auto& z = mapa->zonas;
        const size_t palabra = static_cast<size_t>(g[1].data() - texto.data());
        const size_t abre = static_cast<size_t>(g[2].data() - texto.data()) - 1;
        // abre is the opening quote before group 2 and cierra the closing one: in x = 'ab' with x
        // at 0, abre is 4 and cierra 7.
        const size_t cierra = abre + 1 + g[2].size();
        // Only a name in code followed by a whole literal of the statement.
        if (z[palabra] != Zona::codigo || z[abre] != Zona::codigo || !Citada(z[abre + 1]) ||
            texto[abre] != texto[cierra] || z[cierra] != z[abre + 1] || z[cierra + 1] != Zona::codigo)
            return false;
        nuevo.append(g[1].data(), g[1].size());
        nuevo += "=";
        nuevo += Citar(campo->valor(usuario), d);
        // Where en_dolar marks the opening quote, every '$' is dropped from the replacement.
        if (mapa->en_dolar[abre]) std::erase(nuevo, '$');
        return true;
    });
}

std::string reemplazarJSONParametros(std::string_view texto, const security::Usuario& usuario) {
    // Group 2 is a quoted string or anything up to the next ',' or '}', trailing blanks included.
    static const RE2 re(R"re("(\w+)":\s*("[^"]*"|[^,}]+))re");
    std::optional<MapaZonas> mapa;
    return RecorrerCoincidencias(texto, re, [&](const re2::StringPiece* g, std::string& nuevo) {
        const CampoUsuario* campo = BuscarCampo(std::string_view(g[1].data(), g[1].size()), &CampoUsuario::clave);
        // Fields of class otro are never substituted in JSON.
        if (!campo || campo->clase == Clase::otro) return false;
        if (!mapa) mapa = Zonas(texto, Dialecto::json);
        const auto& z = mapa->zonas;
        const size_t clave = static_cast<size_t>(g[0].data() - texto.data());
        // fin_clave is the key's closing quote: it must still be literal, with code right after
        // it.
        const size_t fin_clave = clave + 1 + g[1].size();
        const size_t valor = static_cast<size_t>(g[2].data() - texto.data());
        const size_t fin = valor + g[2].size();
        // Only a real key of the text followed by a whole value of it.
        if (z[clave] != Zona::codigo || z[fin_clave] != Zona::literal || z[fin_clave + 1] != Zona::codigo) return false;
        if (g[2][0] == '"') {
            if (z[valor] != Zona::codigo || z[fin - 1] != Zona::literal || z[fin] != Zona::codigo) return false;
        } else {
            // A bare value and the character after it must all be code, so a word inside a string
            // is left alone.
            for (size_t i = valor; i <= fin; ++i)
                if (z[i] != Zona::codigo) return false;
        }
        nuevo += '"';
        nuevo.append(g[1].data(), g[1].size());
        nuevo += "\": ";
        // Text fields become JSON strings and integers go in bare, as "estatus": 1, with one space
        // after the colon.
        if (campo->clase == Clase::texto) json::append_string(nuevo, campo->valor(usuario));
        else nuevo += campo->valor(usuario);
        return true;
    });
}

}  // namespace talora::model
