// Records as documents and back: document keys, the integer width rule,
// times, nested records and lists, generic values, and decoding that goes on
// past a member of the wrong type.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>

#include "platform/db/bson_json.hpp"
#include "platform/db/record_bson.hpp"

namespace talora::db {
namespace {

// "icono" is left out when empty, both in JSON and in documents.
struct Privilegio {
    std::string Nombre;
    std::string Icono;

    static constexpr auto json_fields() {
        return std::tuple{json::field("nombre", &Privilegio::Nombre), json::field("icono", &Privilegio::Icono).omit_empty()};
    }
};

// .doc() gives a member a different key in documents than in JSON. omit_empty_in_json drops an
// empty id from JSON but still writes it to documents, as "id": "" in the empty-record test shows.
struct Rol {
    std::string Id;
    std::string Descripcion;
    std::vector<Privilegio> Privilegios;

    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Rol::Id).omit_empty_in_json(),
                          json::field("descripcion", &Rol::Descripcion).doc("descipcion"),
                          json::field("Privilegios", &Rol::Privilegios).doc("privilegios")};
    }
};

// Covers every member kind that the document mapping handles, under the keys the tests below write
// and read.
struct Todo {
    std::string ID;
    std::string Nombre;
    int64_t Grande = 0;
    int Pequeno = 0;
    double Real = 0;
    bool Activo = false;
    json::Time Fecha;
    json::Duration Duracion{};
    json::Value Libre;
    json::Bytes Datos;
    std::optional<int64_t> Quizas;
    Rol Papel;
    std::vector<Rol> Roles;
    std::vector<std::string> Etiquetas;
    std::map<std::string, int64_t> Cuentas;
    std::string SoloJSON;
    std::string Opcional;

    // The modifiers as these tests show them: omit_empty drops an empty member everywhere,
    // omit_empty_in_json only in JSON and omit_empty_in_doc only in documents. json_only never
    // writes the member to documents. doc() renames the document key, here ID to "_id".
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Todo::ID).omit_empty().doc("_id"),
                          json::field("nombre", &Todo::Nombre).omit_empty_in_json(),
                          json::field("grande", &Todo::Grande),
                          json::field("pequeno", &Todo::Pequeno),
                          json::field("real", &Todo::Real),
                          json::field("activo", &Todo::Activo),
                          json::field("fecha", &Todo::Fecha),
                          json::field("duracion", &Todo::Duracion),
                          json::field("libre", &Todo::Libre),
                          json::field("datos", &Todo::Datos),
                          json::field("quizas", &Todo::Quizas),
                          json::field("Roles", &Todo::Papel).doc("roles"),
                          json::field("lista", &Todo::Roles),
                          json::field("etiquetas", &Todo::Etiquetas),
                          json::field("cuentas", &Todo::Cuentas),
                          json::field("solojson", &Todo::SoloJSON).json_only(),
                          json::field("opcional", &Todo::Opcional).omit_empty_in_doc()};
    }
};

// Parses extended JSON. On failure it records a test failure and returns an empty document.
Bson ext(std::string_view text) {
    auto doc = Bson::from_extended_json(text);
    EXPECT_TRUE(doc) << doc.error().message;
    return doc ? std::move(*doc) : Bson();
}

// Canonical form keeps $numberInt and $numberLong apart, so comparing these strings checks number
// types as well as values and member order.
std::string canonical(const Bson& doc) { return doc.to_canonical_json(); }

TEST(RecordBson, EmptyRecordWritesEveryFieldUnderItsDocumentKey) {
    // Only the fields that omit empty values in documents too ("_id",
    // "opcional") are left out.
    auto doc = to_document(Todo{});
    ASSERT_TRUE(doc) << doc.error().message;
    // An int64 zero is written as int32 because it fits, and so is a zero Duration. The zero Time
    // becomes a fixed negative millisecond date. Empty bytes become binary subtype 00, and an
    // empty optional and an empty generic value become null. The nested record sits under "roles"
    // with its document keys.
    EXPECT_EQ(canonical(*doc),
              canonical(ext(R"({"nombre": "", "grande": {"$numberInt": "0"}, "pequeno": {"$numberInt": "0"},
                "real": {"$numberDouble": "0.0"}, "activo": false,
                "fecha": {"$date": {"$numberLong": "-62135596800000"}}, "duracion": {"$numberInt": "0"},
                "libre": null, "datos": {"$binary": {"base64": "", "subType": "00"}}, "quizas": null,
                "roles": {"id": "", "descipcion": "", "privilegios": []}, "lista": [], "etiquetas": [],
                "cuentas": {}})")));
}

TEST(RecordBson, FilledRecordRoundTrips) {
    Todo t;
    t.ID = "u-1";
    t.Nombre = "Ana <María>";
    // Five billion does not fit in int32, so this member is written as int64 and must come back
    // exactly.
    t.Grande = 5'000'000'000;
    t.Pequeno = -7;
    t.Real = 2.5;
    t.Activo = true;
    t.Fecha = json::Time::from_unix(1'700'000'000, 123'000'000);
    t.Duracion = json::Duration(1'500'000'000);
    t.Libre = json::Value::parse(R"({"b": [1, 2.5, "x", null, true], "a": {"c": 3}})");
    // The explicit length of 3 keeps the leading NUL byte in the data.
    t.Datos.data = std::string("\x00\x01\xff", 3);
    t.Quizas = 9;
    t.Papel = Rol{"r1", "lector", {{"ver", ""}, {"editar", "lapiz"}}};
    t.Roles = {Rol{"r2", "", {}}, Rol{}};
    t.Etiquetas = {"a", "b"};
    // INT64_MAX as a map value checks that map members keep their full 64-bit width.
    t.Cuentas = {{"x", 1}, {"y", INT64_MAX}};
    t.SoloJSON = "not stored";
    t.Opcional = "kept";

    auto doc = to_document(t);
    ASSERT_TRUE(doc) << doc.error().message;
    // A json_only member is never written to documents.
    EXPECT_FALSE(doc->has("solojson"));
    const json::Value j = to_json(*doc);
    EXPECT_EQ(j["roles"]["privilegios"][1], (json::Value{{"nombre", "editar"}, {"icono", "lapiz"}}));
    EXPECT_EQ(j["roles"]["privilegios"][0], (json::Value{{"nombre", "ver"}}));  // omit_empty holds in documents too

    Todo back;
    // Set beforehand to show that decoding leaves a json_only member alone, since the document has
    // no key for it.
    back.SoloJSON = "untouched";
    EXPECT_EQ(from_document(*doc, back), std::nullopt);
    EXPECT_EQ(back.ID, t.ID);
    EXPECT_EQ(back.Nombre, t.Nombre);
    EXPECT_EQ(back.Grande, t.Grande);
    EXPECT_EQ(back.Pequeno, t.Pequeno);
    EXPECT_EQ(back.Real, t.Real);
    EXPECT_TRUE(back.Activo);
    EXPECT_EQ(back.Fecha, t.Fecha);
    EXPECT_EQ(back.Duracion, t.Duracion);
    EXPECT_EQ(back.Libre, t.Libre);
    EXPECT_EQ(back.Datos.data, t.Datos.data);
    EXPECT_EQ(back.Quizas, t.Quizas);
    EXPECT_EQ(back.Papel.Descripcion, "lector");
    ASSERT_EQ(back.Papel.Privilegios.size(), 2u);
    EXPECT_EQ(back.Papel.Privilegios[1].Icono, "lapiz");
    ASSERT_EQ(back.Roles.size(), 2u);
    EXPECT_EQ(back.Roles[0].Id, "r2");
    EXPECT_EQ(back.Etiquetas, t.Etiquetas);
    EXPECT_EQ(back.Cuentas, t.Cuentas);
    EXPECT_EQ(back.SoloJSON, "untouched");
    EXPECT_EQ(back.Opcional, "kept");
}

TEST(RecordBson, IntegersAreInt32WhenTheyFit) {
    struct Case {
        int64_t value;
        bson_type_t type;
    };
    // The edges of the width rule: INT32_MAX and INT32_MIN stay int32, and one step beyond either
    // becomes int64. Each value must read back unchanged.
    for (const Case c : {Case{0, BSON_TYPE_INT32}, Case{INT32_MAX, BSON_TYPE_INT32}, Case{INT32_MIN, BSON_TYPE_INT32},
                         Case{int64_t{INT32_MAX} + 1, BSON_TYPE_INT64}, Case{int64_t{INT32_MIN} - 1, BSON_TYPE_INT64},
                         Case{INT64_MIN, BSON_TYPE_INT64}}) {
        Todo t;
        t.Grande = c.value;
        auto doc = to_document(t);
        ASSERT_TRUE(doc);
        bson_iter_t it;
        // bson_iter_init_find finds "grande" in the raw bson_t, so the stored type can be checked
        // directly.
        ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "grande"));
        EXPECT_EQ(bson_iter_type(&it), c.type) << c.value;
        Todo back;
        EXPECT_EQ(from_document(*doc, back), std::nullopt);
        EXPECT_EQ(back.Grande, c.value);
    }
}

TEST(RecordBson, IntegerFieldsAcceptEveryWholeNumber) {
    struct Case {
        const char* member;
        int64_t want;
        bool ok;
    };
    // An int member accepts int32, int64 and whole doubles when the value fits. 42.5, 3000000000
    // (beyond int32), a string and a boolean are refused.
    for (const Case c : {Case{R"({"$numberInt": "42"})", 42, true}, Case{R"({"$numberLong": "42"})", 42, true},
                         Case{R"({"$numberDouble": "42.0"})", 42, true}, Case{R"({"$numberDouble": "42.5"})", 0, false},
                         Case{R"({"$numberLong": "3000000000"})", 0, false}, Case{R"("42")", 0, false},
                         Case{"true", 0, false}}) {
        Todo t;
        t.Pequeno = 99;
        const auto err = from_document(ext(std::string(R"({"pequeno": )") + c.member + "}"), t);
        EXPECT_EQ(err == std::nullopt, c.ok) << c.member;
        // A refused value leaves the member at 0, not at its earlier 99, so a failing field is
        // reset rather than kept.
        EXPECT_EQ(t.Pequeno, c.want) << c.member;
    }
}

TEST(RecordBson, KeysMatchExactlyFirstThenWithoutCase) {
    Todo t;
    // "nombre" matches exactly, while "NOMBRE", "Grande", "_ID", "ROLES" and "DESCIPCION" match
    // only when case is ignored. The unknown key is skipped without error.
    const auto err = from_document(ext(R"({"NOMBRE": "mayus", "nombre": "exacta", "Grande": {"$numberInt": "3"},
                                           "_ID": "otro", "desconocido": 1, "ROLES": {"DESCIPCION": "d"}})"),
                                   t);
    EXPECT_EQ(err, std::nullopt);
    EXPECT_EQ(t.Nombre, "exacta");  // later exact key wins over the earlier folded one
    EXPECT_EQ(t.Grande, 3);
    EXPECT_EQ(t.ID, "otro");
    EXPECT_EQ(t.Papel.Descripcion, "d");
}

TEST(RecordBson, DocumentKeyNotJsonKeyIsRead) {
    Rol r;
    // "descripcion" is the JSON key, not the document key "descipcion", so it is ignored.
    // "privilegios" is the document key of Privilegios, so it is read.
    EXPECT_EQ(from_document(ext(R"({"descripcion": "json key", "privilegios": [{"nombre": "n"}]})"), r), std::nullopt);
    EXPECT_EQ(r.Descripcion, "");
    // Decoding into the same r changes only the keys present, so Privilegios keeps its one element
    // from the first call.
    EXPECT_EQ(from_document(ext(R"({"descipcion": "doc key"})"), r), std::nullopt);
    EXPECT_EQ(r.Descripcion, "doc key");
    ASSERT_EQ(r.Privilegios.size(), 1u);
}

TEST(RecordBson, WrongTypesLeaveTheirFieldsEmptyAndTheFirstErrorIsReturned) {
    Todo t;
    t.Nombre = "before";
    t.Activo = true;
    // Each wrong-typed member is reset to its empty value and decoding goes on. An int32 in a
    // double member is converted, so real becomes 4.0. In lists only the bad element is emptied:
    // lista[1].id and etiquetas[1]. Only the first error, on "nombre", is returned.
    const auto err = from_document(ext(R"({"nombre": {"$numberInt": "1"}, "activo": "yes", "real": {"$numberInt": "4"},
                                           "lista": [{"id": "ok"}, {"id": false}], "fecha": "2024-01-01",
                                           "roles": "none", "etiquetas": ["a", {"$numberInt": "2"}, "c"]})"),
                                   t);
    ASSERT_TRUE(err);
    // The message names the key and the BSON type that could not be converted.
    EXPECT_EQ(err->message, "error decoding key nombre: cannot decode 32-bit integer into a string");
    EXPECT_EQ(t.Nombre, "");
    EXPECT_FALSE(t.Activo);
    EXPECT_EQ(t.Real, 4.0);
    ASSERT_EQ(t.Roles.size(), 2u);
    EXPECT_EQ(t.Roles[0].Id, "ok");
    EXPECT_EQ(t.Roles[1].Id, "");
    EXPECT_TRUE(t.Fecha.is_zero());
    EXPECT_EQ(t.Etiquetas, (std::vector<std::string>{"a", "", "c"}));

    Todo u;
    // Errors inside nested lists and records give the full dotted path, with element indices.
    const auto nested = from_document(ext(R"({"lista": [{"id": "ok"}, {"privilegios": [{"nombre": true}]}]})"), u);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->message, "error decoding key lista.1.privilegios.0.nombre: cannot decode boolean into a string");
}

TEST(RecordBson, TimesNullsAndObjectIds) {
    Todo t;
    t.Nombre = "x";
    t.Quizas = 3;
    // An ObjectId in a string member gives its 24-character hex. A null resets a string to empty
    // and an optional to no value. A date before the epoch keeps its negative milliseconds, and a
    // date in a generic member becomes a JSON string.
    const auto err = from_document(ext(R"({"_id": {"$oid": "5f1d7a2b9c8e4a0012345678"}, "nombre": null,
                                           "quizas": null, "fecha": {"$date": {"$numberLong": "-1000"}},
                                           "libre": {"$date": {"$numberLong": "0"}}})"),
                                   t);
    EXPECT_EQ(err, std::nullopt);
    EXPECT_EQ(t.ID, "5f1d7a2b9c8e4a0012345678");
    EXPECT_EQ(t.Nombre, "");
    EXPECT_FALSE(t.Quizas.has_value());
    EXPECT_EQ(t.Fecha.unix_millis(), -1000);
    EXPECT_TRUE(t.Libre.is_string());  // generic members take the JSON form of the value

    // The zero time survives a round trip as the zero time.
    auto doc = to_document(Todo{});
    ASSERT_TRUE(doc);
    Todo back;
    // Set to the current time beforehand to show that decoding writes the zero time, rather than
    // leaving the field as it was.
    back.Fecha = json::Time::now();
    EXPECT_EQ(from_document(*doc, back), std::nullopt);
    EXPECT_TRUE(back.Fecha.is_zero());
}

TEST(RecordBson, GenericValuesKeepTheirShape) {
    // Covers a string, a small integer, a negative integer too wide for int32, a double, a
    // boolean, null, empty and nested arrays, and an object. Each must decode to an equal value.
    for (const char* text : {R"("texto")", "12", "-3000000000", "2.25", "true", "null", "[]", R"([1, [2, {"a": "b"}]])",
                             R"({"z": 1, "a": {"k": [null]}})"}) {
        Todo t;
        t.Libre = json::Value::parse(text);
        auto doc = to_document(t);
        ASSERT_TRUE(doc) << text;
        Todo back;
        EXPECT_EQ(from_document(*doc, back), std::nullopt);
        EXPECT_EQ(back.Libre, t.Libre) << text;
    }
}

TEST(RecordBson, OrderedGenericValuesKeepTheirMemberOrderInDocuments) {
    struct Orden {
        json::OrderedValue V;
        static constexpr auto json_fields() { return std::tuple{json::field("v", &Orden::V)}; }
    };
    Orden o;
    o.V = json::OrderedValue::parse(R"({"z": 1, "a": [2, {"y": 3, "b": 4}]})");
    auto doc = to_document(o);
    ASSERT_TRUE(doc);
    // The relaxed text shows that the document keeps insertion order: z before a, and y before b.
    EXPECT_EQ(doc->to_relaxed_json(), R"({ "v" : { "z" : 1, "a" : [ 2, { "y" : 3, "b" : 4 } ] } })");
    Orden back;
    EXPECT_EQ(from_document(*doc, back), std::nullopt);
    EXPECT_EQ(json::to_text(back.V), R"({"a":[2,{"b":4,"y":3}],"z":1})");  // read back as a generic (sorted) map
}

TEST(RecordBson, MembersThatCannotBeWrittenFailTheDocument) {
    Todo t;
    // A map key containing a NUL byte cannot be written as a document key, so to_document fails
    // and names the member.
    t.Cuentas[std::string("a\0b", 3)] = 1;
    auto doc = to_document(t);
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message.find("cannot append the member"), std::string::npos);

    // UINT64_MAX does not fit in int64, the widest document integer, so writing this record fails.
    struct Grande {
        uint64_t N = UINT64_MAX;
        static constexpr auto json_fields() { return std::tuple{json::field("n", &Grande::N)}; }
    };
    EXPECT_FALSE(to_document(Grande{}));
}

}  // namespace
}  // namespace talora::db
