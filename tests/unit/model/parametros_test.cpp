/*
 * Tests how placeholders $0, $1, ... in a statement are replaced by client values, each escaped
 * for the place it lands in, and how user fields fill literals and JSON keys. DividirParametros
 * splits the value text. parsearParametros fills each placeholder with its value, escaped by zone
 * (code, quoted literal, identifier, comment, dollar-quoted body, JSON) for the given Dialecto,
 * with an optional guard. Zonas supplies the zone map, and the randomized test uses it to check
 * that the code of a statement never changes. The remaining tests cover reemplazarQueryParametros,
 * reemplazarJSONParametros and SQLGen::ValidarEntrada.
 */
#include "model/parametros.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/sql_gen.hpp"

namespace talora::model {
namespace {

using V = std::vector<std::string_view>;

// "##" takes priority: when it appears, commas stay inside values, so "a,b##c" gives "a,b" and
// "c"; an empty text still yields one empty value.
TEST(DividirParametros, HashesFirstThenCommas) {
    EXPECT_EQ(DividirParametros("a##b,c"), (V{"a", "b,c"}));
    EXPECT_EQ(DividirParametros("a,b"), (V{"a", "b"}));
    EXPECT_EQ(DividirParametros("a"), (V{"a"}));
    EXPECT_EQ(DividirParametros(""), (V{""}));
    EXPECT_EQ(DividirParametros("##"), (V{"", ""}));
    EXPECT_EQ(DividirParametros("a,b##c"), (V{"a,b", "c"}));
}

TEST(ParsearParametros, TenIsFilledBeforeOne) {
    std::string p;
    // Builds "v0,v1,...,v10", eleven values split at the commas.
    for (int i = 0; i <= 10; ++i) p += (i ? "," : "") + std::string("v") + std::to_string(i);
    EXPECT_EQ(parsearParametros(p, "SELECT '$1', '$10', '$0'", false, Dialecto::postgres),
              "SELECT 'v1', 'v10', 'v0'");
}

TEST(ParsearParametros, PlaceholdersBeyondTheValuesStay) {
    // There are only two values, so "$2" is left as written.
    EXPECT_EQ(parsearParametros("a,b", "SELECT '$0', '$1', '$2'", false, Dialecto::postgres),
              "SELECT 'a', 'b', '$2'");
}

TEST(ParsearParametros, EveryOccurrenceAndEmptyValue) {
    // An empty text is one empty value, and every occurrence of "$0" receives it.
    EXPECT_EQ(parsearParametros("", "x='$0' OR y='$0'", false, Dialecto::postgres), "x='' OR y=''");
}

struct Caso {
    Dialecto d;
    const char* sentencia;
    const char* valor;
    const char* esperado;
};

// Each value is written for the place it lands in.
TEST(ParsearParametros, EscapedForTheirPlace) {
    // After "1-", a negative number is wrapped as "(-1)" so no "--" comment can form. After the
    // letter E, a blank goes before the literal so it cannot join into an E'...' string. For
    // MySQL, "1e5" is not taken as a number and is quoted. Quotes are doubled in every dialect,
    // backslashes only in MySQL and E-strings. Inside comments, whatever could end them is
    // removed: the newline of a line comment and the stars of a block comment. Dollar signs are
    // removed inside a dollar-quoted body.
    const Caso casos[] = {
        // code: numbers bare, everything else a literal
        {Dialecto::postgres, "WHERE id = $0", "42", "WHERE id = 42"},
        {Dialecto::postgres, "WHERE id = $0", "-4.5", "WHERE id = -4.5"},
        {Dialecto::postgres, "WHERE id=$0", "1 OR 1=1", "WHERE id='1 OR 1=1'"},
        {Dialecto::postgres, "WHERE a = 1-$0", "-1", "WHERE a = 1-(-1)"},
        {Dialecto::mysql, "WHERE a = 1-$0 AND b=2", "x", "WHERE a = 1-'x' AND b=2"},
        {Dialecto::postgres, "WHERE a = E$0", "x", "WHERE a = E 'x'"},
        {Dialecto::mysql, "WHERE id = $0", "1e5", "WHERE id = '1e5'"},
        // single-quoted literals
        {Dialecto::postgres, "WHERE a='$0'", "O'Brien", "WHERE a='O''Brien'"},
        {Dialecto::postgres, "WHERE a='$0'", "a\\b", "WHERE a='a\\b'"},
        {Dialecto::postgres, "WHERE a=E'$0'", "\\' OR 1=1", "WHERE a=E'\\\\'' OR 1=1'"},
        {Dialecto::mysql, "WHERE a='$0'", "\\' OR 1=1 -- ", "WHERE a='\\\\'' OR 1=1 -- '"},
        {Dialecto::sqlserver, "WHERE a=N'$0'", "x' OR '1'='1", "WHERE a=N'x'' OR ''1''=''1'"},
        {Dialecto::postgres, "WHERE a='it''s $0'", "x'", "WHERE a='it''s x'''"},
        // a backslash of the statement right before the value
        {Dialecto::mysql, "WHERE a='\\$0'", "'x", "WHERE a='\\\\''x'"},
        // double quotes, backticks, brackets
        {Dialecto::mysql, "WHERE a=\"$0\"", "x\" OR \"1\"=\"1", "WHERE a=\"x\"\" OR \"\"1\"\"=\"\"1\""},
        {Dialecto::postgres, "SELECT 1 AS \"$0\"", "a\"b", "SELECT 1 AS \"a\"\"b\""},
        {Dialecto::mysql, "SELECT `$0`", "a`b", "SELECT `a``b`"},
        {Dialecto::sqlserver, "SELECT [$0]", "a]b", "SELECT [a]]b]"},
        // comments: a literal without what could end the comment
        {Dialecto::postgres, "SELECT 1 -- $0\n", "x\nDROP TABLE t", "SELECT 1 -- 'xDROP TABLE t'\n"},
        {Dialecto::postgres, "SELECT 1 /* $0 */", "*/ OR 1=1 /*", "SELECT 1 /* '/ OR 1=1 /' */"},
        {Dialecto::mysql, "SELECT 1 # $0\n", "a'\\", "SELECT 1 # 'a''\\\\'\n"},
        // a quote inside a comment does not open a literal
        {Dialecto::postgres, "SELECT 1 -- it's\nWHERE id=$0", "1 OR 1=1", "SELECT 1 -- it's\nWHERE id='1 OR 1=1'"},
        {Dialecto::mysql, "SELECT 1--'\nWHERE a='$0'", "x", "SELECT 1--'\nWHERE a=''x''"},
        // dollar-quoted bodies keep no dollar sign of a value
        {Dialecto::postgres, "DO $$ BEGIN PERFORM '$0'; END $$", "a$$; DROP", "DO $$ BEGIN PERFORM 'a; DROP'; END $$"},
        // JSON statements
        {Dialecto::json, "{\"a\": \"$0\"}", "x\", \"$where\": \"1", "{\"a\": \"x\\\", \\\"$where\\\": \\\"1\"}"},
        {Dialecto::json, "{\"a\": $0}", "5", "{\"a\": 5}"},
        {Dialecto::json, "{\"a\": $0}", "true", "{\"a\": true}"},
        {Dialecto::json, "{\"a\": $0}", "{\"$ne\": 1}", "{\"a\": \"{\\\"$ne\\\": 1}\"}"},
    };
    // The "##z" suffix makes "##" the separator, so commas in a value stay part of $0.
    for (const auto& c : casos)
        EXPECT_EQ(parsearParametros(std::string(c.valor) + "##z", c.sentencia, false, c.d), c.esperado)
            << c.sentencia << " <- " << c.valor;
}

// The text outside literals and comments of a statement.
std::string Codigo(std::string_view texto, Dialecto d) {
    // Zonas marks each byte of the text with its zone; only bytes marked as code are kept.
    const auto mapa = Zonas(texto, d);
    std::string out;
    for (size_t i = 0; i < texto.size(); ++i)
        if (mapa.zonas[i] == Zona::codigo) out.push_back(texto[i]);
    return out;
}

// Whatever the value, the code of the statement stays what it is with a
// harmless value: no value ever becomes code.
TEST(ParsearParametros, NoValueBecomesCode) {
    const std::vector<std::pair<Dialecto, std::vector<const char*>>> plantillas = {
        {Dialecto::postgres, {"SELECT $0 AS v", "SELECT '$0' AS v", "SELECT E'$0'", "SELECT \"$0\"",
                              "SELECT 1 -- $0\nWHERE x=1", "SELECT /* /* $0 */ */ 1", "DO $f$ SELECT '$0' $f$",
                              "SELECT 'a' || '$0' || $0 AS v", "SELECT e$0"}},
        {Dialecto::mysql, {"SELECT $0 AS v", "SELECT '$0' AS v", "SELECT \"$0\"", "SELECT `$0`", "SELECT 1 # $0\n1",
                           "SELECT 1 -- $0\n1", "SELECT '\\$0'", "SELECT /* $0 */ 1", "SELECT 1--$0"}},
        {Dialecto::sqlserver, {"SELECT $0 AS v", "SELECT N'$0'", "SELECT [$0]", "SELECT \"$0\"", "SELECT 1 -- $0\n1"}},
        {Dialecto::json, {"{\"a\": \"$0\"}", "{\"a\": $0}", "{\"a\": \"\\$0\"}"}},
    };
    // Characters that open or close quotes, identifiers, comments and dollar bodies, plus line
    // breaks, blanks and JSON punctuation, so the random values try to break out of their zone.
    const std::string alfabeto = "'\"\\`[]-/*#$\n\r E1a;{}:,";
    // A fixed seed makes the 400 values per template the same on every run.
    std::mt19937 azar(7);
    for (const auto& [d, lista] : plantillas) {
        for (const char* plantilla : lista) {
            // The reference is the code of the statement when it is filled with the harmless value
            // "x".
            const std::string base = Codigo(parsearParametros("x##z", plantilla, false, d), d);
            for (int n = 0; n < 400; ++n) {
                std::string valor;
                const int largo = 1 + static_cast<int>(azar() % 8);
                for (int k = 0; k < largo; ++k) valor.push_back(alfabeto[azar() % alfabeto.size()]);
                // Values with '#' or ',' are skipped, so a value never holds a separator of
                // DividirParametros.
                if (valor.find('#') != std::string::npos || valor.find(',') != std::string::npos) continue;
                // Numbers are written bare into code positions, as EscapedForTheirPlace shows, so
                // they would change the code text and are skipped.
                if (d == Dialecto::json ? EsNumeroJSON(valor) : EsNumero(valor)) continue;
                const std::string texto = parsearParametros(valor + "##z", plantilla, false, d);
                EXPECT_EQ(Codigo(texto, d), base) << plantilla << " <- [" << valor << "] gives " << texto;
            }
        }
    }
}

TEST(ParsearParametros, GuardStopsValues) {
    const char* q = "SELECT * FROM t WHERE a='$0'";
    // With the guard on, a stopped value becomes the text 'ERROR_SQLI', which here lands inside
    // the statement's own quotes and gives ''ERROR_SQLI''.
    EXPECT_EQ(parsearParametros("O'Brien", q, true, Dialecto::postgres), "SELECT * FROM t WHERE a=''ERROR_SQLI''");
    EXPECT_EQ(parsearParametros("Border", q, true, Dialecto::postgres), "SELECT * FROM t WHERE a=''ERROR_SQLI''");
    EXPECT_EQ(parsearParametros("mydatabase", q, true, Dialecto::postgres), "SELECT * FROM t WHERE a=''ERROR_SQLI''");
    // "ORDER" passes the guard and is inserted unchanged.
    EXPECT_EQ(parsearParametros("ORDER", q, true, Dialecto::postgres), "SELECT * FROM t WHERE a='ORDER'");
    // Without the guard the same value is simply escaped.
    EXPECT_EQ(parsearParametros("O'Brien", q, false, Dialecto::postgres), "SELECT * FROM t WHERE a='O''Brien'");
}

security::Usuario Usuario() {
    security::Usuario u;
    u.Login = "jdoe";
    u.Cedula = "V1";
    // A quote and a trailing backslash in Nombre show how each dialect escapes user fields.
    u.Nombre = "O'Hara \\";
    u.Estatus = 3;
    return u;
}

TEST(ReemplazarQueryParametros, PairsOfUserFields) {
    const auto u = Usuario();
    // A pair of a user field name and a literal becomes name='value', with the blanks around "="
    // dropped; "estado" is no user field and stays as it is.
    EXPECT_EQ(reemplazarQueryParametros("WHERE login = 'x' AND estado='A'", u, Dialecto::postgres),
              "WHERE login='jdoe' AND estado='A'");
    // Field names match in any case, a double-quoted literal is rewritten with single quotes, and
    // the number Estatus is written as the literal '3'.
    EXPECT_EQ(reemplazarQueryParametros("WHERE CEDULA=\"x\" AND estatus = '0'", u, Dialecto::postgres),
              "WHERE CEDULA='V1' AND estatus='3'");
    // PostgreSQL doubles only the quote; MySQL also doubles the backslash.
    EXPECT_EQ(reemplazarQueryParametros("WHERE nombre='x'", u, Dialecto::postgres), "WHERE nombre='O''Hara \\'");
    EXPECT_EQ(reemplazarQueryParametros("WHERE nombre='x'", u, Dialecto::mysql), "WHERE nombre='O''Hara \\\\'");
}

TEST(ReemplazarQueryParametros, OnlyRealLiterals) {
    const auto u = Usuario();
    // A pair inside a literal or after a comment start is not replaced, nor is one whose literal
    // is left open or closed by the other quote.
    for (const char* t : {"WHERE a='login=\"x\"'", "WHERE a='x' -- login='y'", "WHERE login='x''", "WHERE login='x\""})
        EXPECT_EQ(reemplazarQueryParametros(t, u, Dialecto::postgres), t);
    // In MySQL "\'" escapes the quote, so the literal never closes and nothing is replaced.
    EXPECT_EQ(reemplazarQueryParametros("WHERE login='x\\'", u, Dialecto::mysql), "WHERE login='x\\'");
}

TEST(ReemplazarJSONParametros, KeysOfUserFields) {
    const auto u = Usuario();
    // Only keys mapped to user fields change: "usuario" takes Login, while a key named "login" is
    // left alone.
    EXPECT_EQ(reemplazarJSONParametros("{\"usuario\": \"x\", \"login\": \"y\"}", u),
              "{\"usuario\": \"jdoe\", \"login\": \"y\"}");
    // A replaced value gets one blank after its colon; Estatus stays a number, and Nombre becomes
    // a JSON string with its backslash escaped.
    EXPECT_EQ(reemplazarJSONParametros("{\"Estatus\":0,\"nombre\":1}", u),
              "{\"Estatus\": 3,\"nombre\": \"O'Hara \\\\\"}");
    // times, records and lists stay; so do keys that are not keys of the text
    for (const char* t : {"{\"fechacreacion\": \"x\"}", "{\"Perfil\": 1}", "{\"a\": \"\\\"usuario\\\": 1\"}"})
        EXPECT_EQ(reemplazarJSONParametros(t, u), t);
}

TEST(ValidarEntrada, TypeRules) {
    const SQLGen pg{Dialecto::postgres};
    const SQLGen my{Dialecto::mysql};
    // Each tuple holds a generator, a type name, a value and the expected SQL text. An empty int
    // becomes 0 and a non-numeric one a literal. orcdt wraps the escaped literal in TO_DATE with a
    // fixed format, and string_sqli turns a stopped value into 'ERROR_SQLI'. "INT" gets the same
    // result an unknown type would, so an empty value becomes ''.
    const std::tuple<const SQLGen*, const char*, const char*, const char*> casos[] = {
        {&pg, "int", "", "0"},
        {&pg, "int", "12", "12"},
        {&pg, "int", "1 OR 1=1", "'1 OR 1=1'"},
        {&pg, "date", "2024-01-02", "'2024-01-02'"},
        {&pg, "orcdt", "01/02/2024 10:00:00", "TO_DATE('01/02/2024 10:00:00', 'MM/DD/YYYY HH24:MI:SS')"},
        {&pg, "orcdt", "x') --", "TO_DATE('x'') --', 'MM/DD/YYYY HH24:MI:SS')"},
        {&pg, "string", "O'Brien", "'O''Brien'"},
        {&my, "string", "a\\'", "'a\\\\'''"},
        {&pg, "string_sqli", "O'Brien", "'ERROR_SQLI'"},
        {&pg, "string_sqli", "Ana", "'Ana'"},
        {&pg, "otro", "7.5", "7.5"},
        {&pg, "otro", "x", "'x'"},
        {&pg, "INT", "", "''"},
    };
    for (const auto& [gen, tipo, valor, esperado] : casos) EXPECT_EQ(gen->ValidarEntrada(tipo, valor), esperado) << tipo;
    // Only the opening quote of the cencrypt result is checked.
    EXPECT_EQ(pg.ValidarEntrada("cencrypt", "a.txt").front(), '\'');
}

}  // namespace
}  // namespace talora::model
