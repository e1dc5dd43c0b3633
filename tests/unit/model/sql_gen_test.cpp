/*
 * Tests SQLGen, which fills the $exec placeholders of ApiCore::Query with a clause. The clause is
 * built from the groups in Entradas ($set, $where, $values), whose aliases are looked up in the
 * JSON text held by Valores. Metodo picks the statement kind only on an exact match of ACTUALIZAR,
 * INSERTAR or ElIMINAR. Values are written as literals of the chosen Dialecto. EvaluarDato gives
 * each JSON value's text form, and the last two tests cover JSONToPipeline and splitSearch.
 */
#include "model/sql_gen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/core.hpp"

namespace talora::model {
namespace {

// Dereferences the parse result without checking it, so every text passed here must be valid JSON.
json::Value J(std::string_view text) { return *json::parse(text); }

TEST(EvaluarDato, TextFormOfEachKind) {
    const std::pair<const char*, const char*> casos[] = {
        {"7", "7.00"},
        {"2.5", "2.50"},
        {"0.125", "0.12"},  // exact halves round to even, as fixed notation does
        {"-3.456", "-3.46"},
        {"1e20", "100000000000000000000.00"},
        {R"("  a b  ")", "a b"},
        {R"(" \t\n")", ""},
        {R"([1, "b", true, null, {"k": 1, "a": [2]}, [2.5]])", "[1 b true <nil> map[a:[2] k:1] [2.5]]"},
        {R"([1e6, 1e-5, 123456, 0.0001, 1.5e300])", "[1e+06 1e-05 123456 0.0001 1.5e+300]"},
        {R"([" x "])", "[ x ]"},
        {R"(["  "])", "[  ]"},
        {"true", ""},
        {"null", ""},
        {R"({"a": 1})", ""},
    };
    // Streaming the input names the failing case, since several expected texts are alike.
    for (const auto& [entrada, texto] : casos) EXPECT_EQ(SQLGen::EvaluarDato(J(entrada)), texto) << entrada;
    // An integer built in code prints as "42" with no decimals, while the "7" read from text above
    // prints as "7.00".
    EXPECT_EQ(SQLGen::EvaluarDato(json::Value(42)), "42");
}

ApiCore Definicion(std::string query, std::string metodo, std::string entradas, std::string valores) {
    ApiCore d;
    d.Query = std::move(query);
    d.Metodo = std::move(metodo);
    d.Entradas = std::move(entradas);
    d.Valores = std::move(valores);
    return d;
}

// Postgres is the default dialect; Ejecutar returns the statement together with an optional error.
std::pair<std::string, Status> Generar(const ApiCore& d, Dialecto dialecto = Dialecto::postgres) {
    return SQLGen(dialecto).Ejecutar(d);
}

// Field nombre is fed from alias "nom" in the $set group, and field cedula from alias "ced" in the
// $where group; the aliases are the keys looked up in Valores.
constexpr const char* kPersona =
    R"([{"dml":"$set","entradas":[{"campo":"nombre","alias":"nom","tipo":"string"}]},)"
    R"( {"dml":"$where","entradas":[{"campo":"cedula","alias":"ced","tipo":"string"}]}])";

TEST(SQLGen, StatementsOfTheThreeMethods) {
    struct Caso {
        const char* query;
        const char* metodo;
        const char* entradas;
        const char* valores;
        const char* sentencia;
    };
    // The double space after the table name comes from the query's own space before $exec. Type
    // "int" values print in fixed notation (7 gives 7.00), an empty int becomes 0, and quotes in
    // strings are doubled ("x'y" gives 'x''y'). Every $exec in the query is filled.
    const Caso casos[] = {
        {"UPDATE persona $exec", "ACTUALIZAR", kPersona, R"({"nom":"Ana","ced":"V1"})",
         "UPDATE persona  SET nombre='Ana' WHERE cedula='V1'"},
        // Without a "$where" group the "$set" inputs are the conditions.
        {"UPDATE p $exec", "ACTUALIZAR", R"([{"dml":"$set","entradas":[{"campo":"a","alias":"a","tipo":"int"}]}])",
         R"({"a":7})", "UPDATE p  SET a=7.00 WHERE a=7.00"},
        // An empty "$where" group: no condition.
        {"UPDATE p $exec", "ACTUALIZAR",
         R"([{"dml":"$set","entradas":[{"campo":"a","alias":"a","tipo":"int"}]},{"dml":"$where","entradas":[]}])",
         R"({"a":7})", "UPDATE p  SET a=7.00"},
        {"INSERT INTO p $exec; INSERT INTO q $exec", "INSERTAR",
         R"([{"dml":"$values","entradas":[{"campo":"a","alias":"a","tipo":"int"},{"campo":"b","alias":"b","tipo":"x"}]}])",
         R"({"a":"","b":"x'y"})", "INSERT INTO p (a,b) VALUES ( 0,'x''y' ); INSERT INTO q (a,b) VALUES ( 0,'x''y' )"},
        {"INSERT INTO p $exec", "INSERTAR", "[]", "{}", "INSERT INTO p () VALUES (  )"},
        {"DELETE FROM p$exec", "ElIMINAR", kPersona, R"({"ced":"V1"})", "DELETE FROM p WHERE cedula='V1'"},
        {"DELETE FROM p$exec", "ElIMINAR", R"([{"dml":"$set","entradas":[]}])", "{}", "DELETE FROM p"},
        // Two "$where" groups: the last one wins.
        {"DELETE FROM p$exec", "ElIMINAR",
         R"([{"dml":"$where","entradas":[{"campo":"a","alias":"a","tipo":"int"}]},)"
         R"( {"dml":"$where","entradas":[{"campo":"b","alias":"b","tipo":"int"},{"campo":"c","alias":"c","tipo":"int"}]}])",
         R"({"a":1,"b":2,"c":"3"})", "DELETE FROM p WHERE b=2.00 AND c=3"},
        // Only the exact method names select a statement.
        {"DELETE FROM p$exec", "ELIMINAR", kPersona, R"({"ced":"V1"})", ""},
        {"UPDATE p $exec", "actualizar", kPersona, R"({"ced":"V1"})", ""},
        // Aliases are compared exactly: "CED" is not "ced".
        {"DELETE FROM p$exec", "ElIMINAR", kPersona, R"({"CED":"V1"})", "DELETE FROM p WHERE cedula=''"},
        // Values that are not a text holding an object leave every input empty.
        {"DELETE FROM p$exec", "ElIMINAR", kPersona, "[1]", "DELETE FROM p WHERE cedula=''"},
        {"DELETE FROM p$exec", "ElIMINAR", kPersona, "{", "DELETE FROM p WHERE cedula=''"},
    };
    // No case may report an error, not even the unknown method names that yield an empty
    // statement.
    for (const auto& c : casos) {
        const auto [sentencia, error] = Generar(Definicion(c.query, c.metodo, c.entradas, c.valores));
        EXPECT_EQ(sentencia, c.sentencia) << c.query << " " << c.metodo << " " << c.valores;
        // gtest evaluates the streamed message only when the check fails, so error is dereferenced
        // only when it holds a value.
        EXPECT_FALSE(error) << error->message;
    }
}

// The decoded value is a\' OR 1=1 -- with a trailing space. Postgres doubles only the quote, while
// MySQL also doubles the backslash. In both, the trailing space is gone and the text stays inside
// one literal.
TEST(SQLGen, ValuesAreLiteralsOfTheConnectionsDialect) {
    const auto d = Definicion("DELETE FROM p$exec", "ElIMINAR", kPersona, R"({"ced":"a\\' OR 1=1 -- "})");
    EXPECT_EQ(Generar(d, Dialecto::postgres).first, R"(DELETE FROM p WHERE cedula='a\'' OR 1=1 --')");
    EXPECT_EQ(Generar(d, Dialecto::mysql).first, R"(DELETE FROM p WHERE cedula='a\\'' OR 1=1 --')");
}

// Valores holding a JSON object instead of text is not read: cedula gets '' and no error is
// reported.
TEST(SQLGen, ValuesGivenAsAnObjectAreNotRead) {
    ApiCore d = Definicion("DELETE FROM p$exec", "ElIMINAR", kPersona, "");
    d.Valores = J(R"({"ced":"V1"})");
    const auto [sentencia, error] = Generar(d);
    EXPECT_EQ(sentencia, "DELETE FROM p WHERE cedula=''");
    EXPECT_FALSE(error);
}

// Text that is not JSON, a group whose dml is not a string, a null, and an array given as a value
// rather than as text all produce the error. The statement still comes back, with an empty column
// list and empty values.
TEST(SQLGen, UnreadableInputGroupsAreTheError) {
    for (const json::Value& entradas :
         {json::Value("no es json"), json::Value(R"([{"dml": 5}])"), json::Value(), J(R"([{"dml": "$values"}])")}) {
        ApiCore d = Definicion("INSERT INTO p $exec", "INSERTAR", "", R"({"a":1})");
        d.Entradas = entradas;
        const auto [sentencia, error] = Generar(d);
        EXPECT_TRUE(error) << entradas.dump();
        EXPECT_EQ(sentencia, "INSERT INTO p () VALUES (  )");
    }
}

// Array positions become the keys "0", "1" and so on, the member order inside a stage is kept ("b"
// before "a"), plain integers become $numberInt, and extended forms such as $date are read as
// such.
TEST(Pipeline, StagesAndErrors) {
    auto etapas = JSONToPipeline(R"( [{"$match": {"b": 1, "a": {"$date": {"$numberLong": "0"}}}}, {"$limit": 2}] )");
    ASSERT_TRUE(etapas);
    EXPECT_EQ(etapas->to_canonical_json(),
              R"({ "0" : { "$match" : { "b" : { "$numberInt" : "1" }, "a" : { "$date" : { "$numberLong" : "0" } } } }, )"
              R"("1" : { "$limit" : { "$numberInt" : "2" } } })");

    // Unreadable text and a top-level object both fail as JSON errors, while an element that is
    // not a stage is reported by its index, here stage 1.
    auto mal = JSONToPipeline("[{");
    ASSERT_FALSE(mal);
    EXPECT_TRUE(mal.error().message.starts_with("error unmarshaling JSON: ")) << mal.error().message;
    mal = JSONToPipeline(R"({"$match": {}})");
    ASSERT_FALSE(mal);
    EXPECT_TRUE(mal.error().message.starts_with("error unmarshaling JSON: ")) << mal.error().message;
    mal = JSONToPipeline(R"([{"$match": {}}, 3])");
    ASSERT_FALSE(mal);
    EXPECT_TRUE(mal.error().message.starts_with("error unmarshaling stage 1: ")) << mal.error().message;
}

// Splits on ';' and keeps only the first two pieces. A missing second piece is empty, and leading
// spaces are not trimmed.
TEST(Pipeline, SplitSearchKeepsTheFirstTwoPieces) {
    EXPECT_EQ(splitSearch("{};{\"a\":1};{\"b\":1}"), (std::pair<std::string_view, std::string_view>{"{}", "{\"a\":1}"}));
    EXPECT_EQ(splitSearch(" {};"), (std::pair<std::string_view, std::string_view>{" {}", ""}));
}

}  // namespace
}  // namespace talora::model
