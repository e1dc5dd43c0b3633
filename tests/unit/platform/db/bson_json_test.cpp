// BSON <-> JSON conversions and the record builder; no server needed.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/db/bson_json.hpp"
#include "platform/db/mongo.hpp"
#include "platform/json/reader.hpp"

namespace talora::db {
namespace {

// Runs a test body in a given local time zone.
class LocalZone {
public:
    // Saves TZ only if it was set. The destructor then restores it or unsets it and calls tzset,
    // so later tests see the original zone.
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty means TZ was unset, which is different from TZ set to an empty string.
    std::optional<std::string> old_;
};

// On a parse failure, records a test failure and returns an empty Bson so that the test can go on.
Bson ext(std::string_view text) {
    auto doc = Bson::from_extended_json(text);
    EXPECT_TRUE(doc) << doc.error().message;
    return doc ? std::move(*doc) : Bson();
}

// Same pattern as ext: failures are recorded and an empty value is returned.
json::OrderedValue ordered(std::string_view text) {
    auto v = json::parse_ordered(text);
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : json::OrderedValue();
}

// ObjectId, binary (as base64 "AP9B") and decimal become strings. int32 stays an integer, and
// int64 keeps its exact value above 2^53. Dates become text in the local zone, while timestamp,
// regex and maxKey keep their extended-JSON objects.
TEST(BsonToJson, EveryTypeHasItsForm) {
    LocalZone utc("UTC0");
    const Bson doc = ext(R"({
        "_id": {"$oid": "5f1d7a2b9c8e4a0012345678"},
        "i32": {"$numberInt": "7"},
        "i64": {"$numberLong": "9007199254740993"},
        "d": {"$numberDouble": "1.5"},
        "s": "ñ<&>",
        "t": true,
        "n": null,
        "arr": [{"$numberInt": "1"}, {"x": "y"}],
        "doc": {"z": 1, "a": 2},
        "bin": {"$binary": {"base64": "AP9B", "subType": "00"}},
        "dec": {"$numberDecimal": "12.50"},
        "date": {"$date": {"$numberLong": "1704164645120"}},
        "ts": {"$timestamp": {"t": 1, "i": 2}},
        "re": {"$regularExpression": {"pattern": "^a", "options": "i"}},
        "max": {"$maxKey": 1}
    })");
    const json::Value v = to_json(doc);
    EXPECT_EQ(v["_id"], "5f1d7a2b9c8e4a0012345678");
    EXPECT_TRUE(v["i32"].is_number_integer());
    EXPECT_EQ(v["i32"], 7);
    EXPECT_EQ(v["i64"].get<std::int64_t>(), 9007199254740993);
    EXPECT_TRUE(v["d"].is_number_float());
    EXPECT_EQ(v["d"], 1.5);
    EXPECT_EQ(v["s"], "ñ<&>");
    EXPECT_EQ(v["t"], true);
    EXPECT_TRUE(v["n"].is_null());
    EXPECT_EQ(v["arr"], json::Value::parse(R"([1, {"x": "y"}])"));
    EXPECT_EQ(v["bin"], "AP9B");
    EXPECT_EQ(v["dec"], "12.50");
    // 1704164645120 ms is 03:04:05.120, and the trailing zero of the milliseconds is dropped,
    // giving ".12".
    EXPECT_EQ(v["date"], "2024-01-02T03:04:05.12Z");
    EXPECT_EQ(v["ts"], json::Value::parse(R"({"$timestamp": {"t": 1, "i": 2}})"));
    EXPECT_EQ(v["re"], json::Value::parse(R"({"$regularExpression": {"pattern": "^a", "options": "i"}})"));
    EXPECT_EQ(v["max"], json::Value::parse(R"({"$maxKey": 1})"));
}

TEST(BsonToJson, MembersInAscendingByteOrder) {
    // Keys are sorted by byte value at every level: 'B' (0x42) comes before '_' (0x5F), then the
    // lowercase letters, and the two-byte "ñ" comes last.
    const json::Value v = to_json(ext(R"({"b": 1, "B": 2, "_": 3, "a": {"y": 1, "X": 2}, "ñ": 5})"));
    EXPECT_EQ(json::to_text(v), R"({"B":2,"_":3,"a":{"X":2,"y":1},"b":1,"ñ":5})");
}

TEST(BsonToJson, DatesInLocalTimeWithMilliseconds) {
    struct Case {
        const char* zone;
        std::int64_t millis;
        const char* expected;
    };
    // The fraction keeps only the digits it needs (100 ms gives ".1"), and -1 ms is the instant
    // just before the epoch. The POSIX zone "<-04>4" is four hours behind UTC, so its offset
    // prints as -04:00.
    const Case cases[] = {
        {"UTC0", 1704164645000, "2024-01-02T03:04:05Z"},
        {"UTC0", 1704164645100, "2024-01-02T03:04:05.1Z"},
        {"UTC0", -1, "1969-12-31T23:59:59.999Z"},
        {"<-04>4", 1704164645123, "2024-01-01T23:04:05.123-04:00"},
        {"<+0530>-5:30", 0, "1970-01-01T05:30:00+05:30"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        auto doc = BsonBuilder().append_datetime_millis("d", c.millis).finish();
        ASSERT_TRUE(doc);
        EXPECT_EQ(to_json(*doc)["d"], c.expected) << c.zone << " " << c.millis;
    }
}

// In doubles mode every number is a double, and 18446744073709551615 prints as ...616.0, the
// nearest double. In integers mode, int32 is used when the value fits, int64 otherwise, and a
// double for fractions or values beyond int64.
TEST(JsonToBson, NumbersByMode) {
    const auto v = ordered(R"({"a": 1, "b": 2.5, "c": 5000000000, "d": 18446744073709551615, "e": -7})");
    auto doubles = to_bson(v, JsonNumbers::doubles);
    ASSERT_TRUE(doubles);
    EXPECT_EQ(doubles->to_canonical_json(),
              R"({ "a" : { "$numberDouble" : "1.0" }, "b" : { "$numberDouble" : "2.5" }, )"
              R"("c" : { "$numberDouble" : "5000000000.0" }, "d" : { "$numberDouble" : "18446744073709551616.0" }, )"
              R"("e" : { "$numberDouble" : "-7.0" } })");
    auto integers = to_bson(v, JsonNumbers::integers);
    ASSERT_TRUE(integers);
    EXPECT_EQ(integers->to_canonical_json(),
              R"({ "a" : { "$numberInt" : "1" }, "b" : { "$numberDouble" : "2.5" }, )"
              R"("c" : { "$numberLong" : "5000000000" }, "d" : { "$numberDouble" : "18446744073709551616.0" }, )"
              R"("e" : { "$numberInt" : "-7" } })");
}

TEST(JsonToBson, OrderFollowsTheValueKind) {
    // An ordered value keeps its text order. After to_generic the members come out sorted by key,
    // and the numbers come out as doubles even in integers mode.
    const auto v = ordered(R"({"z": {"y": 1, "b": [true, null, "s"]}, "a": 2})");
    auto kept = to_bson(v, JsonNumbers::integers);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->to_relaxed_json(), R"({ "z" : { "y" : 1, "b" : [ true, null, "s" ] }, "a" : 2 })");
    auto sorted = to_bson(json::to_generic(v), JsonNumbers::integers);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->to_relaxed_json(), R"({ "a" : 2.0, "z" : { "b" : [ true, null, "s" ], "y" : 1.0 } })");
}

TEST(JsonToBson, RoundTripThroughBson) {
    const json::Value v = json::Value::parse(
        R"({"a": [1, 2.5, "x", {"b": null}], "c": {"d": true, "e": -9000000000}, "ñ": "<&>"})");
    // The int64 -9000000000, the null inside an array and the "ñ" key all survive the round trip.
    auto doc = to_bson(v, JsonNumbers::integers);
    ASSERT_TRUE(doc);
    EXPECT_EQ(to_json(*doc), v);
}

TEST(JsonToBson, RefusesWhatIsNotADocument) {
    // A scalar at the top level is refused with a fixed message.
    for (const char* text : {"1", "\"x\"", "null", "true"}) {
        auto r = to_bson(json::Value::parse(text), JsonNumbers::doubles);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, "a document must be a JSON object or array");
    }
    json::Value bad = json::Value::object();
    bad["ok"] = 1;
    // Giving the length 3 keeps the NUL inside the key, which makes the conversion fail.
    bad[std::string("a\0b", 3)] = 2;
    EXPECT_FALSE(to_bson(bad, JsonNumbers::doubles));
    // A top-level array becomes a document keyed by index.
    auto array = to_bson(json::Value::parse(R"([{"$match": {}}, 2])"), JsonNumbers::integers);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->to_relaxed_json(), R"({ "0" : { "$match" : {  } }, "1" : 2 })");
}

TEST(ExtendedJson, PipelinesKeepTheirMemberOrder) {
    // Member order inside each stage is kept, and the relaxed $date text becomes a $numberLong
    // millisecond count in canonical form.
    const Bson pipeline = ext(
        R"([{"$match": {"z": 1, "a": {"$gte": {"$date": "2024-01-02T03:04:05Z"}}}}, {"$sort": {"b": -1, "a": 1}}])");
    EXPECT_EQ(pipeline.to_canonical_json(),
              R"({ "0" : { "$match" : { "z" : { "$numberInt" : "1" }, "a" : { "$gte" : { "$date" : { "$numberLong" : "1704164645000" } } } } }, )"
              R"("1" : { "$sort" : { "b" : { "$numberInt" : "-1" }, "a" : { "$numberInt" : "1" } } } })");
    // Truncated text must fail with some message; its exact wording is not checked.
    auto bad = Bson::from_extended_json(R"([{"$match": )");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());
}

TEST(BsonBuilder, RecordsInTheirOwnOrder) {
    // The 123456789 ns fraction is written as .123, so only milliseconds are kept.
    const json::Time t = json::Time::from_unix(1704164645, 123456789);
    auto sub = BsonBuilder().append_string("log", "Creando proceso").append_int64("segundos", 0).finish();
    ASSERT_TRUE(sub);
    const std::vector<Bson> lines = {*sub};
    const std::vector<std::string> tags = {"a", "b"};
    auto doc = BsonBuilder()
                   .append_oid("_id", "5f1d7a2b9c8e4a0012345678")
                   .append_string("nombre", "job")
                   .append_int32("estatus", 1)
                   .append_int64("big", 9007199254740993)
                   .append_double("peso", 2.5)
                   .append_bool("activo", true)
                   .append_null("nada")
                   .append_datetime("fecha", t)
                   .append_document("sub", *sub)
                   .append_array("log", lines)
                   .append_array("tags", tags)
                   .finish();
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->to_relaxed_json(),
              R"({ "_id" : { "$oid" : "5f1d7a2b9c8e4a0012345678" }, "nombre" : "job", "estatus" : 1, )"
              R"("big" : 9007199254740993, "peso" : 2.5, "activo" : true, "nada" : null, )"
              R"("fecha" : { "$date" : "2024-01-02T03:04:05.123Z" }, "sub" : { "log" : "Creando proceso", "segundos" : 0 }, )"
              R"("log" : [ { "log" : "Creando proceso", "segundos" : 0 } ], "tags" : [ "a", "b" ] })");
    // The relaxed form hides the integer widths, so the canonical form is searched to confirm that
    // int32 and int64 stay distinct.
    const std::string canonical = doc->to_canonical_json();
    EXPECT_NE(canonical.find(R"("estatus" : { "$numberInt" : "1" })"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find(R"("big" : { "$numberLong" : "9007199254740993" })"), std::string::npos) << canonical;
    // set_update wraps the given document under a single "$set" key.
    EXPECT_EQ(set_update(*sub).to_relaxed_json(), R"({ "$set" : { "log" : "Creando proceso", "segundos" : 0 } })");
}

TEST(BsonBuilder, BadMembersFailTheRecord) {
    // An ObjectId must be 24 hex digits ("g" is not one). A failed append, such as a key
    // containing a NUL, fails the whole finish with a "cannot append" message.
    EXPECT_FALSE(BsonBuilder().append_oid("_id", "not-an-id").finish());
    EXPECT_FALSE(BsonBuilder().append_oid("_id", "5f1d7a2b9c8e4a001234567g").finish());
    EXPECT_FALSE(BsonBuilder().append_int32(std::string_view("a\0b", 3), 1).finish());
    auto error = BsonBuilder().append_int32("ok", 1).append_string(std::string_view("k\0", 2), "v").finish();
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().message.find("cannot append"), std::string::npos);
}

TEST(MongoUri, CredentialsAndDatabaseCannotAddOptions) {
    // With no user, no credentials are written, and the database still appears as authSource.
    EXPECT_EQ(mongo_uri({"", "quenlor", "", "localhost", "27017"}), "mongodb://localhost:27017/?authSource=quenlor");
    // The fields run user, database, password, host, port, and each holds URI delimiters. mongoc
    // must read every field back unchanged, and the database text must not become an authMechanism
    // option.
    const ConnectionFields f{"ana@x:y", "db&authMechanism=PLAIN", "p/w%?&=@:", "127.0.0.1", "27018"};
    const std::string text = mongo_uri(f);
    mongoc_uri_t* uri = mongoc_uri_new(text.c_str());
    ASSERT_NE(uri, nullptr) << text;
    EXPECT_STREQ(mongoc_uri_get_username(uri), f.user.c_str());
    EXPECT_STREQ(mongoc_uri_get_password(uri), f.password.c_str());
    EXPECT_STREQ(mongoc_uri_get_auth_source(uri), f.database.c_str());
    EXPECT_EQ(mongoc_uri_get_auth_mechanism(uri), nullptr);
    const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri);
    ASSERT_NE(hosts, nullptr);
    EXPECT_STREQ(hosts->host, "127.0.0.1");
    EXPECT_EQ(hosts->port, 27018);
    EXPECT_EQ(hosts->next, nullptr);
    mongoc_uri_destroy(uri);
}

// The deepest text the reader takes survives every walk a request can make
// of it on an ordinary thread; one level more is refused before reading.
TEST(Depth, DeepestTextIsWalkedAndDeeperRefused) {
    // For n levels, nests n-1 arrays around one object, e.g. nested(2) gives [{"a":1}].
    auto nested = [](std::size_t levels) {
        return std::string(levels - 1, '[') + "{\"a\":1}" + std::string(levels - 1, ']');
    };
    // Runs the walks in a new std::thread, so that they use that thread's default stack rather
    // than the main thread's.
    std::thread([&] {
        auto read = json::parse_ordered(nested(1000));
        ASSERT_TRUE(read);
        const json::Value generic = json::to_generic(*read);
        auto doc = to_bson(json::Value{{"v", generic}}, JsonNumbers::doubles);
        ASSERT_TRUE(doc) << doc.error().message;
        std::string out;
        json::append_value(out, to_json(*doc));
        EXPECT_EQ(out, "{\"v\":" + nested(1000) + "}");

        // The second text puts "[{" inside a string, then 1001 unclosed braces, reaching 1002
        // levels. It is refused with the depth error rather than an end-of-input error, so the
        // limit is enforced as each bracket is met.
        for (const std::string& deeper : {nested(1001), "{\"x\":\"[{\"," + std::string(1001, '{')}) {
            auto refused = json::parse_ordered(deeper);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().message, "invalid character '{' exceeded max depth");
        }
        // Brackets inside strings do not count.
        EXPECT_TRUE(json::parse_ordered("[\"" + std::string(5000, '[') + "\"]"));
    }).join();
}

}  // namespace
}  // namespace talora::db
