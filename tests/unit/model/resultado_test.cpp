/*
 * Tests how query rows become a result. Core::evaluarDatos turns each raw database value into a
 * Dato, the first row gives the Cabecera types, and Resultado.JSON writes the header, body and
 * footer. The file also covers evaluarQuery, which tells a read from a write, and Export, which
 * writes rows as semicolon-terminated lines and values as text.
 */
#include <gtest/gtest.h>

#include "model/core.hpp"
#include "model/export.hpp"

namespace talora::model {
namespace {

// Rows as a read leaves them: each value through evaluarDatos.
Core Leer(std::vector<std::string> columnas, std::vector<db::Row> filas) {
    Core core;
    core.Resultado.Cuerpo.Columnas = columnas;
    for (size_t f = 0; f < filas.size(); ++f) {
        std::vector<Dato> valores;
        // The third argument of evaluarDatos is the row number, counted from 1.
        for (size_t c = 0; c < columnas.size(); ++c)
            valores.push_back(core.evaluarDatos(columnas[c], std::move(filas[f][c]), f + 1));
        core.Resultado.Cuerpo.Lista.push_back(std::move(valores));
    }
    return core;
}

TEST(Resultado, HeaderFromTheFirstRowAndMembersInByteOrder) {
    auto core = Leer({"nombre", "edad", "Zeta", "n32", "f32", "monto", "codigo", "activo"},
                     {{std::string("Ana"), std::int64_t{40}, db::Null{}, std::int32_t{7}, 1.5f, db::Bytes{" 12.50 "},
                       db::Bytes{"ab<"}, db::boolean_value(true)},
                      {std::string("Luis"), std::int64_t{-3}, std::string("z"), std::int32_t{8}, 0.1f,
                       db::Bytes{"1e3"}, db::Bytes{""}, db::Null{}}});
    // Types come from the first row: a null and a boolean give "string", a 32-bit float
    // "double32", and bytes "number" or "array" by their spelling. Body members are sorted by byte
    // order, so "Zeta" comes before "activo". The float 0.1f prints widened to double as
    // 0.10000000149011612, and byte values appear as encoded strings.
    EXPECT_EQ(core.Resultado.JSON(),
              R"({"Cabecera":[{"nombre":"nombre","tipo":"string"},{"nombre":"edad","tipo":"integer64"},)"
              R"({"nombre":"Zeta","tipo":"string"},{"nombre":"n32","tipo":"integer32"},)"
              R"({"nombre":"f32","tipo":"double32"},{"nombre":"monto","tipo":"number"},)"
              R"({"nombre":"codigo","tipo":"array"},{"nombre":"activo","tipo":"string"}],)"
              R"("Cuerpo":[{"Zeta":null,"activo":null,"codigo":"YWI8","edad":40,"f32":1.5,"monto":"MTIuNTA=","n32":7,"nombre":"Ana"},)"
              R"({"Zeta":"z","activo":null,"codigo":"","edad":-3,"f32":0.10000000149011612,"monto":"MWUz","n32":8,"nombre":"Luis"}],)"
              R"("Pie":null})");
}

TEST(Resultado, RepeatedNamesKeepTheLaterColumn) {
    auto core = Leer({"a", "b", "a"}, {{std::int64_t{1}, std::string("<&>"), std::int64_t{2}}});
    EXPECT_EQ(core.Resultado.JSON(),
              R"({"Cabecera":[{"nombre":"a","tipo":"integer64"},{"nombre":"b","tipo":"string"},)"
              R"({"nombre":"a","tipo":"integer64"}],"Cuerpo":[{"a":2,"b":"\u003c\u0026\u003e"}],"Pie":null})");
    ASSERT_NE(core.Resultado.Cuerpo.Valor(0, "a"), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(*core.Resultado.Cuerpo.Valor(0, "a")), 2);
    // An unknown column name gives nullptr.
    EXPECT_EQ(core.Resultado.Cuerpo.Valor(0, "c"), nullptr);
}

TEST(Resultado, NoRowsAndUnreadableRows) {
    // With no rows there is no first row to type, so Cabecera is null.
    EXPECT_EQ(Leer({"a"}, {}).Resultado.JSON(), R"({"Cabecera":null,"Cuerpo":[],"Pie":null})");
    Filas filas;
    filas.Columnas = {"a"};
    filas.Lista = {{}, {Dato{std::int64_t{1}}}};
    // A row without values writes {}; nothing is filled in for it.
    EXPECT_EQ(filas.JSON(), R"([{},{"a":1}])");
}

TEST(Resultado, NumbersAsTheBytesSpellThem) {
    // A sign, an exponent, a leading dot, and NaN or infinity words all count as numbers.
    for (const char* numero : {"12.50", "-1", "+3", "1e5", ".5", "NaN", "-Inf", "infinity"}) {
        auto core = Leer({"x"}, {{db::Bytes{numero}}});
        EXPECT_EQ(core.Resultado.Cabecera.at(0).Tipo, "number") << numero;
    }
    // Empty text, a decimal comma, hex, a value beyond double range, a doubled sign and trailing
    // text do not count as numbers.
    for (const char* otro : {"", "abc", "1,5", "0x10", "1e999", "--1", "12 kg"}) {
        auto core = Leer({"x"}, {{db::Bytes{otro}}});
        EXPECT_EQ(core.Resultado.Cabecera.at(0).Tipo, "array") << otro;
    }
}

TEST(EvaluarQuery, SelectAnywhereIsARead) {
    // Any occurrence of "select" in any case, even inside "selected", makes a read; anything else,
    // the empty text included, is "insert".
    EXPECT_EQ(evaluarQuery(" SELECT 1"), "select");
    EXPECT_EQ(evaluarQuery("insert into t (selected) values (1)"), "select");
    EXPECT_EQ(evaluarQuery("WITH x AS (SeLeCt 1) DELETE FROM t"), "select");
    EXPECT_EQ(evaluarQuery("UPDATE t SET a=1"), "insert");
    EXPECT_EQ(evaluarQuery(""), "insert");
}

TEST(Export, CsvLines) {
    Filas filas;
    filas.Columnas = {"a", "b"};
    filas.Lista = {{Dato{std::string("u")}, Dato{std::string("x")}}, {Dato{std::string("v")}, Dato{std::string("y")}}};
    const std::vector<Definicion> cabecera{{"a", "string"}, {"b", "string"}};
    // Every value, the last one included, is followed by ";"; with no header and no rows only the
    // line break remains.
    EXPECT_EQ(Export{}.CsvFromSQL(cabecera, filas), "a;b;\nu;x;\nv;y;\n");
    EXPECT_EQ(Export{}.CsvFromSQL({}, Filas{}), "\n");
}

TEST(Export, HeaderOrderRepeatedNamesAndUnreadableRows) {
    Filas filas;
    filas.Columnas = {"a", "b", "a"};
    filas.Lista = {{Dato{std::int64_t{1}}, Dato{std::string("x;y\nz")}, Dato{std::int64_t{2}}}, {}};
    const std::vector<Definicion> cabecera{{"a", "integer64"}, {"b", "string"}, {"a", "integer64"}};
    // Values are looked up by column name, so both "a" columns print 2. A ";" or line break inside
    // a value is not quoted, and an empty row gives an empty line.
    EXPECT_EQ(Export{}.CsvFromSQL(cabecera, filas), "a;b;a;\n2;x;y\nz;2;\n\n");
}

TEST(Export, ValueTexts) {
    const std::pair<Dato, const char*> casos[] = {
        {Dato{std::int64_t{-42}}, "-42"},
        {Dato{std::int64_t{5}}, "5"},
        {Dato{1234.5}, "1.2345E+03"},
        {Dato{2.0}, "2E+00"},
        {Dato{0.0}, "0E+00"},
        {Dato{-0.001}, "-1E-03"},
        {Dato{1e100}, "1E+100"},
        {Dato{std::string(" t ")}, " t "},
        {Dato{db::Bytes{" 12.50 "}}, "12.50"},
        {Dato{}, ""},
    };
    // Integers print plainly. Doubles print with the shortest mantissa, an uppercase E and a
    // signed exponent of at least two digits. Bytes are trimmed, and an empty Dato gives "".
    for (const auto& [valor, texto] : casos) EXPECT_EQ(Export::EvaluarDatos(valor), texto);
}

}  // namespace
}  // namespace talora::model
