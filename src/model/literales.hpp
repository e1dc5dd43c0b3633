#pragma once
// Reading a statement the way its database reads it, so that every value the
// engine writes into it is escaped for the exact place it lands in: a client
// value can never end the literal, identifier or comment it is written into,
// whatever it contains.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talora::model {

// The lexical rules a statement follows.
enum class Dialecto : std::uint8_t {
    postgres,   // '' in literals, E'' with backslashes, "ident", -- and nested /* */, $tag$ bodies
    mysql,      // backslashes in '' and "", `ident`, "-- " and #, /* */
    sqlserver,  // '' in literals, "ident" and [ident], -- and nested /* */
    json,       // the statements of document-store definitions
};

// Dialect of a SQL pool's driver name ("postgres", "mysql", "odbc").
Dialecto DialectoDe(std::string_view driver);

// Where a position of a statement lies.
enum class Zona : std::uint8_t {
    codigo,         // outside every literal and comment
    literal,        // inside a single-quoted literal (a JSON string for json)
    comillas,       // inside a double-quoted literal or identifier
    identificador,  // inside a `backtick` or [bracket] identifier
    linea,          // inside a line comment
    bloque,         // inside a block comment
};

struct Estado {
    Zona zona = Zona::codigo;
    char cierre = 0;               // the character that ends the quoted zone
    bool barra = false;            // backslashes escape in this quoted zone
    bool barra_pendiente = false;  // the text ends with an escaping backslash
    int bloques = 0;               // depth of nested block comments
    std::vector<std::string> dolares;  // open $tag$ bodies, outermost first
};

// The state at the end of `texto`, read from its start.
Estado EstadoFinal(std::string_view texto, Dialecto d);

// The zone of every position of `texto` (one entry per byte, plus the zone
// at the end), and whether the position is inside a $tag$ body.
struct MapaZonas {
    std::vector<Zona> zonas;
    std::vector<bool> en_dolar;
};
MapaZonas Zonas(std::string_view texto, Dialecto d);

// The text that puts `valor` into a statement right after `previo`, whose
// state at that point is `e`: bare when it is a number in code, otherwise a
// literal escaped for the zone it lands in. In code a blank goes in front
// where the previous character could join the value into another token (and
// a negative number after "-" goes in parentheses).
std::string Escribir(std::string_view valor, const Estado& e, std::string_view previo, Dialecto d);

// A value between quotes the engine writes itself: each `comilla` doubled
// and, on MySQL, each backslash doubled. For json, JSON string escaping.
void AgregarEscapado(std::string& out, std::string_view valor, char comilla, Dialecto d);
// "'" + escaped value + "'" (for json a JSON string).
std::string Citar(std::string_view valor, Dialecto d);

// Optional sign, digits, optional fraction.
bool EsNumero(std::string_view valor);
// A JSON number literal.
bool EsNumeroJSON(std::string_view valor);

}  // namespace talora::model
