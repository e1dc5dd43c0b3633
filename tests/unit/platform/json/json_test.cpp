/*
 * Checks talora::json: string escaping, shortest number text, member order of generic values,
 * record encoding and decoding through json_fields tuples, RFC 3339 times, ordered parsing with
 * repeated keys and both base64 alphabets. Inner and Sample list each JSON name with its member
 * pointer; encoding follows that tuple's order and decoding matches keys against it. The UtcZone
 * fixture fixes TZ so time text is fixed; the one test that changes TZ itself sets it back to UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "platform/json/json.hpp"

namespace json = talora::json;

namespace {

struct Inner {
    std::string Nombre;
    int64_t Valor = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("nombre", &Inner::Nombre), json::field("valor", &Inner::Valor)};
    }
};

// Only Opcional and Datos are omit_empty, so other default members still appear (activo false,
// libre null).
struct Sample {
    std::string Texto;
    int64_t Entero = 0;
    double Real = 0;
    bool Activo = false;
    json::Time Fecha;
    json::Duration Duracion{};
    std::vector<Inner> Lista;
    json::Value Libre;
    std::string Opcional;
    json::Bytes Datos;
    static constexpr auto json_fields() {
        return std::tuple{json::field("texto", &Sample::Texto),     json::field("entero", &Sample::Entero),
                          json::field("real", &Sample::Real),       json::field("activo", &Sample::Activo),
                          json::field("fecha", &Sample::Fecha),     json::field("duracion", &Sample::Duracion),
                          json::field("lista", &Sample::Lista),     json::field("libre", &Sample::Libre),
                          json::field("opcional", &Sample::Opcional).omit_empty(),
                          json::field("datos", &Sample::Datos).omit_empty()};
    }
};

class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        // The overwrite flag replaces any inherited TZ, and tzset makes the C library reread it.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST(JsonText, EscapesLikeTheServer) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"\\/", R"("q\"\\/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"ñandú €", "\"ñandú €\""},
        {"bad\xff", R"("bad\ufffd")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonText, NumbersShortestRoundTrip) {
    // Plain decimals run up to 1e20, and an exponent starts at 1e21. On the small side, 0.000001
    // stays plain while 1e-7 gets an exponent.
    const struct {
        double in;
        const char* out;
    } cases[] = {{0, "0"},          {3, "3"},           {-2.5, "-2.5"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
                 {1e21, "1e+21"},   {1e-7, "1e-7"},     {0.000001, "0.000001"}, {123456789.125, "123456789.125"},
                 {1.5e-10, "1.5e-10"}};
    for (const auto& c : cases) {
        std::string out;
        json::append_double(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonText, GenericMembersInByteOrder) {
    json::Value v = json::Value::object();
    v["b"] = 1;
    v["B"] = 2;
    v["a"] = json::Value::array({true, nullptr, "x"});
    v["\xc3\xb1"] = 1.5;
    // Members come out in byte order: 'B' (0x42) before 'a' and 'b', and the multi-byte key last
    // because its lead byte is above 0x7f.
    EXPECT_EQ(json::to_text(v), "{\"B\":2,\"a\":[true,null,\"x\"],\"b\":1,\"\xc3\xb1\":1.5}");
}

TEST_F(UtcZone, RecordEncodingKeepsDeclarationOrderAndOmitRules) {
    Sample s;
    s.Texto = "<x>";
    s.Entero = -3;
    s.Real = 2.25;
    s.Fecha = json::Time::from_unix(1700000000, 120000000);
    s.Duracion = std::chrono::milliseconds(1500);
    s.Lista = {{"n", 1}};
    // Durations encode as integer nanoseconds (1500 ms gives 1500000000). Time fractions drop
    // trailing zeros (120000000 ns gives ".12").
    EXPECT_EQ(json::encode(s),
              R"({"texto":"\u003cx\u003e","entero":-3,"real":2.25,"activo":false,"fecha":"2023-11-14T22:13:20.12Z",)"
              R"("duracion":1500000000,"lista":[{"nombre":"n","valor":1}],"libre":null})");
    s.Datos.data = "hi";
    s.Opcional = "o";
    // Bytes use padded standard base64: "hi" gives "aGk=".
    EXPECT_NE(json::encode(s).find(R"("opcional":"o","datos":"aGk=")"), std::string::npos);
}

TEST_F(UtcZone, TimesAsRfc3339) {
    // A zero Time is year 1, and single nanoseconds are kept.
    EXPECT_EQ(json::Time().rfc3339(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(json::Time::from_unix(0, 1).rfc3339(), "1970-01-01T00:00:00.000000001Z");
    EXPECT_EQ(json::Time::from_unix_millis(1500).rfc3339(), "1970-01-01T00:00:01.5Z");
    // Here 23:13:20+01:00 is 22:13:20Z, which is 1700000000.
    auto t = json::Time::parse_rfc3339("2023-11-14T23:13:20.5+01:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->unix_seconds(), 1700000000);
    EXPECT_EQ(t->nanos(), 500000000);
    EXPECT_TRUE(json::Time::parse_rfc3339("0001-01-01T00:00:00Z")->is_zero());
    EXPECT_FALSE(json::Time::parse_rfc3339("2023-13-01T00:00:00Z").has_value());
}

TEST(JsonTime, LocalOffsetIsWritten) {
    setenv("TZ", "America/Caracas", 1);  // -04:00, no daylight saving
    tzset();
    EXPECT_EQ(json::Time::from_unix(1700000000).rfc3339(), "2023-11-14T18:13:20-04:00");
    // TZ is reset so later tests see UTC; EXPECT failures are non-fatal, so this still runs.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(JsonDecode, InvalidTextDecodesNothing) {
    Sample s;
    s.Texto = "keep";
    // Invalid JSON changes nothing: Texto keeps "keep".
    auto err = json::decode("{\"texto\": \"x\",", s);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "unexpected end of JSON input");
    EXPECT_EQ(s.Texto, "keep");
    err = json::decode("x", s);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "invalid character 'x' looking for beginning of value");
}

TEST(JsonDecode, WrongTypeLeavesOnlyThatMemberEmpty) {
    Sample s;
    // Decoding goes on past a wrong type and returns the first error. Mismatched members stay at
    // their default, an integer literal fills the double, and a missing nested member stays empty.
    auto err = json::decode(R"({"texto": 5, "entero": 7, "real": 1, "activo": "yes", "lista": [{"nombre": "a"}]})", s);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->message.find("texto"), std::string::npos);  // the first error is returned
    EXPECT_EQ(s.Texto, "");
    EXPECT_EQ(s.Entero, 7);
    EXPECT_EQ(s.Real, 1.0);
    EXPECT_FALSE(s.Activo);
    ASSERT_EQ(s.Lista.size(), 1u);
    EXPECT_EQ(s.Lista[0].Nombre, "a");
}

TEST(JsonDecode, IntegersMustBeIntegerLiterals) {
    Sample s;
    // A fractional literal is refused for an integer member, which stays 0.
    EXPECT_TRUE(json::decode(R"({"entero": 1.5})", s).has_value());
    EXPECT_EQ(s.Entero, 0);
    EXPECT_FALSE(json::decode(R"({"entero": 12})", s).has_value());
    EXPECT_EQ(s.Entero, 12);
}

TEST(JsonDecode, ExactKeyFirstThenCaseInsensitive) {
    Inner in;
    // An exact key is preferred; otherwise keys match without case, and unknown keys are ignored.
    EXPECT_FALSE(json::decode(R"({"NOMBRE": "upper", "Valor": 3, "otro": 1})", in).has_value());
    EXPECT_EQ(in.Nombre, "upper");
    EXPECT_EQ(in.Valor, 3);
    Inner exact;
    EXPECT_FALSE(json::decode(R"({"nombre": "exact"})", exact).has_value());
    EXPECT_EQ(exact.Nombre, "exact");
}

TEST(JsonDecode, NullLeavesMemberAndGenericNumbersAreFloats) {
    Sample s;
    s.Texto = "t";
    // A null leaves the member as it was. Generic numbers are stored as floats and printed in byte
    // order.
    EXPECT_FALSE(json::decode(R"({"texto": null, "libre": {"z": 1, "a": [2]}})", s).has_value());
    EXPECT_EQ(s.Texto, "t");
    EXPECT_TRUE(s.Libre["z"].is_number_float());
    EXPECT_EQ(json::to_text(s.Libre), R"({"a":[2],"z":1})");
}

TEST(JsonDecode, ArrayOfRecords) {
    std::vector<Inner> list;
    EXPECT_FALSE(json::decode(R"([{"nombre":"a","valor":1},{"nombre":"b"}])", list).has_value());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Nombre, "b");
    std::vector<Inner> none;
    // An object cannot decode into a vector, which stays empty.
    EXPECT_TRUE(json::decode(R"({"nombre":"a"})", none).has_value());
    EXPECT_TRUE(none.empty());
}

TEST(JsonRead, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue) {
    // Small objects and ones large enough to be indexed read alike.
    for (int members : {3, 200000}) {
        std::string text = "{";
        for (int i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += R"("k1":"again","nested":{"a":1,"b":[true,null,{"a":2,"a":3}],"a":4.5},"k0":-7})";
        auto v = json::parse_ordered(text);
        ASSERT_TRUE(v.has_value()) << members;
        // The repeated k0 and k1 add nothing; "nested" adds one.
        ASSERT_EQ(v->size(), static_cast<std::size_t>(members) + 1);
        auto it = v->begin();
        EXPECT_EQ(it.key(), "k0");
        EXPECT_EQ(it.value(), -7);
        EXPECT_EQ((++it).key(), "k1");
        EXPECT_EQ(it.value(), "again");
        EXPECT_EQ((*v)[members == 3 ? "k2" : "k199999"], members - 1);
        // Inside "nested", the repeated "a" keeps its first place and takes the last value, 4.5.
        EXPECT_EQ(json::to_text(v->back()), R"({"a":4.5,"b":[true,null,{"a":3}]})");
        EXPECT_EQ(std::prev(v->end()).key(), "nested");
    }
    // Parsing rejects empty text, cut-off input, a trailing comma and a missing colon.
    for (const char* bad : {"", "{\"a\":1,\"a\"", "[1,]", "{\"a\" 1}"}) EXPECT_FALSE(json::parse_ordered(bad).has_value()) << bad;
    EXPECT_EQ(json::parse_ordered("{\"a\":").error().message, "unexpected end of JSON input");
    // An unsigned 64-bit maximum survives the round trip exactly.
    EXPECT_EQ(json::to_text(json::parse_ordered(R"([1,-2,1.5,18446744073709551615,"x"])").value()),
              R"([1,-2,1.5,18446744073709551615,"x"])");
}

TEST(Base64, RoundTripAndDamagedInput) {
    // Inputs of 0 to 4 bytes cover every padding case, and the last adds NUL and high bytes.
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        auto d = json::base64_decode(json::base64_encode(s));
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, s);
    }
    // Line breaks are skipped while decoding.
    auto lines = json::base64_decode("YWJj\nZGVm\r\n");
    EXPECT_TRUE(lines.ok);
    EXPECT_EQ(lines.bytes, "abcdef");
    auto damaged = json::base64_decode("YWJjZGVm!!!!YWJj");
    // Decoding stops at the first bad character but keeps the bytes decoded before it.
    EXPECT_FALSE(damaged.ok);
    EXPECT_EQ(damaged.bytes, "abcdef");
    EXPECT_FALSE(json::base64_decode("YWJjZA").ok);  // padding is required
}

TEST(Base64, UrlAlphabetWithoutPadding) {
    const std::string bytes("\xfb\xff\xbf", 3);
    // '-' and '_' replace '+' and '/', with no padding.
    EXPECT_EQ(json::base64url_encode(bytes), "-_-_");
    EXPECT_EQ(json::base64url_encode("a"), "YQ");
    EXPECT_EQ(json::base64url_decode("YQ").value(), "a");
    EXPECT_EQ(json::base64url_decode("-_-_").value(), bytes);
    // Decoding rejects padding, the standard alphabet, a lone character and spaces.
    for (const char* bad : {"YQ==", "+/+/", "Y", "a b"}) EXPECT_FALSE(json::base64url_decode(bad).has_value()) << bad;
}
