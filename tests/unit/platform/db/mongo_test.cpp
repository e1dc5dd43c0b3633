// The MongoDB wrapper through libmongoc against the test server (the
// stand-in, or the real MongoDB of TALORA_TEST_MONGO_URI). Each test works in
// a database of its own and drops it at the end.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/db/bson_json.hpp"
#include "platform/db/mongo.hpp"
#include "test_env.hpp"

namespace talora::db {
namespace {

using namespace std::chrono_literals;
using testing::TestEnv;

// Parses a test's extended-JSON text into a document. A parse failure is recorded as a test
// failure, but the test goes on with an empty document, so later asserts report the real mismatch
// instead of reading an empty result.
Bson ext(std::string_view text) {
    auto doc = Bson::from_extended_json(text);
    EXPECT_TRUE(doc) << doc.error().message;
    return doc ? std::move(*doc) : Bson();
}

using talora::db::testing::drop_database;

// Gives each test its own database on the server named by TALORA_TEST_MONGO_URI, or skips the test
// when the environment lacks that key.
class Mongo : public ::testing::Test {
protected:
    void SetUp() override {
        const TestEnv* env = TestEnv::get();
        // GTEST_SKIP returns from SetUp before db_ is set, so TearDown drops nothing and the test
        // body is not run.
        if (!env || !env->has("TALORA_TEST_MONGO_URI")) GTEST_SKIP() << "no test server";
        uri_ = (*env)["TALORA_TEST_MONGO_URI"];
        // A five-second connect deadline makes SetUp fail quickly when the server is down.
        auto client = MongoClient::connect(uri_, 5000ms);
        ASSERT_TRUE(client) << client.error().message;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the test name and the process id, e.g. "talora_UpsertWithSet_4242". Tests
        // therefore never share collections, and neither do concurrent runs of the suite.
        db_.emplace(client->database("talora_" + std::string(info->name()) + "_" + std::to_string(::getpid())));
        // Dropping first as well as in TearDown clears leftovers from an interrupted run with the
        // same name, which would otherwise change counts.
        drop_database(uri_, db_->name());
    }
    void TearDown() override {
        if (db_) drop_database(uri_, db_->name());
    }
    // Returns every document of `coll` that matches `filter`, which is given as extended JSON. The
    // result comes as JSON values, in server order unless `o` sorts it. A failed find fails the
    // test and yields an empty vector.
    std::vector<json::Value> all(std::string_view coll, std::string_view filter = "{}", FindOptions o = {}) {
        auto docs = db_->find(coll, ext(filter), o);
        EXPECT_TRUE(docs) << docs.error().message;
        std::vector<json::Value> out;
        if (docs) {
            for (const auto& d : *docs) out.push_back(to_json(d));
        }
        return out;
    }

    std::string uri_;
    std::optional<MongoDatabase> db_;
};

TEST_F(Mongo, InsertGivesANewObjectIdOrKeepsTheDocumentsOwn) {
    auto fresh = db_->insert_one("docs", ext(R"({"nombre": "a"})"));
    ASSERT_TRUE(fresh) << fresh.error().message;
    const json::Value id = to_json(*fresh)["_id"];
    ASSERT_TRUE(id.is_string());
    // A generated ObjectId comes back as its 24-character hex form, while a caller-supplied "_id"
    // is kept as given.
    EXPECT_EQ(id.get<std::string>().size(), 24u);
    auto own = db_->insert_one("docs", ext(R"({"_id": "x1", "nombre": "b"})"));
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(to_json(*own)["_id"], "x1");
    // Inserting "x1" again must fail, and the message must carry MongoDB's duplicate-key code
    // E11000.
    auto dup = db_->insert_one("docs", ext(R"({"_id": "x1"})"));
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("E11000"), std::string::npos) << dup.error().message;

    // The generated id is stored first and found again.
    auto stored = db_->find_one("docs", ext(R"({"nombre": "a"})"));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(to_json(**stored)["_id"], id);
    // to_json shows the id as a string, but the relaxed text proves the value was stored as an
    // ObjectId, not as its hex string. It also proves that "_id" is the document's first member.
    EXPECT_TRUE((*stored)->to_relaxed_json().starts_with(R"({ "_id" : { "$oid" : ")"));
}

TEST_F(Mongo, FindWithFilterProjectionSortAndLimit) {
    for (int i = 1; i <= 5; ++i) {
        // Odd n gets par "no", so n = 1, 3 and 5 match the later filter. The extra "x" member lets
        // the test check that the projection drops unlisted fields.
        auto doc = BsonBuilder().append_int32("n", i).append_string("par", i % 2 ? "no" : "si").append_string("x", "y").finish();
        ASSERT_TRUE(doc);
        ASSERT_TRUE(db_->insert_one("nums", *doc));
    }
    FindOptions o;
    // The "no" values 5, 3 and 1 are sorted descending and cut to 5 and 3 by the limit of 2.
    // "_id": 0 removes the id, so only n remains.
    o.projection = ext(R"({"_id": 0, "n": 1})");
    o.sort = ext(R"({"n": -1})");
    o.limit = 2;
    const auto top = all("nums", R"({"par": "no"})", o);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(json::to_text(top[0]), R"({"n":5})");
    EXPECT_EQ(json::to_text(top[1]), R"({"n":3})");
    EXPECT_TRUE(all("nums", R"({"n": {"$gt": 10}})").empty());
    // find_one keeps failure apart from absence: when nothing matches, the outer result succeeds
    // and holds an empty optional.
    auto none = db_->find_one("nums", ext(R"({"n": 99})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The filter n ≥ 2 matches 2, 3, 4 and 5, hence 4.
    auto n = db_->count("nums", ext(R"({"n": {"$gte": 2}})"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4);
}

TEST_F(Mongo, UpsertWithSet) {
    const Bson filter = ext(R"({"id": "x"})");
    // An upsert with no match inserts one document. matched and modified stay 0, upserted is 1,
    // and upserted_id holds the generated "_id" wrapped in a document.
    auto first = db_->update_one("sys-task", filter, set_update(ext(R"({"id": "x", "estatus": 0})")), true);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->matched, 0);
    EXPECT_EQ(first->modified, 0);
    EXPECT_EQ(first->upserted, 1);
    ASSERT_TRUE(first->upserted_id);
    const json::Value new_id = to_json(*first->upserted_id)["_id"];
    EXPECT_EQ(new_id.get<std::string>().size(), 24u);

    // The same filter now matches the inserted document. $set changes estatus and adds fin, so
    // modified is 1 and no id is returned.
    auto second = db_->update_one("sys-task", filter, set_update(ext(R"({"estatus": 1, "fin": true})")), true);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->matched, 1);
    EXPECT_EQ(second->modified, 1);
    EXPECT_EQ(second->upserted, 0);
    EXPECT_FALSE(second->upserted_id);

    // Setting estatus to the value it already has matches the document but modifies nothing, so
    // modified counts real changes, not matches.
    auto same = db_->update_one("sys-task", filter, set_update(ext(R"({"estatus": 1})")), true);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->matched, 1);
    EXPECT_EQ(same->modified, 0);

    const auto docs = all("sys-task");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["_id"], new_id);
    EXPECT_EQ(docs[0]["id"], "x");
    EXPECT_EQ(docs[0]["estatus"], 1);
    EXPECT_EQ(docs[0]["fin"], true);

    // Every matching document at once, inserting one when none matches.
    ASSERT_TRUE(db_->insert_one("sys-crontab", ext(R"({"pid": "p", "n": 1})")));
    ASSERT_TRUE(db_->insert_one("sys-crontab", ext(R"({"pid": "p", "n": 2})")));
    // update_many applies $set to both documents with pid "p". upsert is true, but nothing is
    // inserted because two documents match.
    auto many = db_->update_many("sys-crontab", ext(R"({"pid": "p"})"), set_update(ext(R"({"estatus": 2})")), true);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->matched, 2);
    EXPECT_EQ(many->modified, 2);
    // An unknown update operator is refused by the server and comes back as an error value with a
    // non-empty message.
    auto bad = db_->update_one("sys-task", filter, ext(R"({"$nope": {"a": 1}})"), false);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());
}

TEST_F(Mongo, DeleteOneRemovesOneOfSeveral) {
    // There are three identical documents, so a count of 1 shows that delete_one stops after the
    // first match.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_->insert_one("del", ext(R"({"k": "v"})")));
    auto deleted = db_->delete_one("del", ext(R"({"k": "v"})"));
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(*deleted, 1);
    auto nothing = db_->delete_one("del", ext(R"({"k": "other"})"));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, 0);
    // Bson() as an empty filter counts all remaining documents: 3 − 1 = 2.
    EXPECT_EQ(*db_->count("del", Bson()), 2);
}

TEST_F(Mongo, AggregatePipelineFromExtendedJson) {
    for (const char* doc : {R"({"g": "a", "v": 1, "f": {"$date": "2024-01-02T00:00:00Z"}})",
                            R"({"g": "b", "v": 5, "f": {"$date": "2024-01-03T00:00:00Z"}})",
                            R"({"g": "a", "v": 3, "f": {"$date": "2023-12-31T00:00:00Z"}})"}) {
        ASSERT_TRUE(db_->insert_one("agg", ext(doc)));
    }
    // The expected totals show that $match excludes only the third document. Group a sums v = 1
    // rather than 1 + 3, group b keeps 5, and sorting on _id puts a first.
    const Bson pipeline = ext(R"([
        {"$match": {"f": {"$gte": {"$date": {"$numberLong": "1704067200000"}}}}},
        {"$group": {"_id": "$g", "total": {"$sum": "$v"}}},
        {"$sort": {"_id": 1}}
    ])");
    auto rows = db_->aggregate("agg", pipeline);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(json::to_text(to_json((*rows)[0])), R"({"_id":"a","total":1})");
    EXPECT_EQ(json::to_text(to_json((*rows)[1])), R"({"_id":"b","total":5})");
    // An unknown stage fails the whole aggregate with a non-empty message.
    auto unknown = db_->aggregate("agg", ext(R"([{"$noSuchStage": {}}])"));
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(unknown.error().message.empty());
    // ping returns an empty optional when the server answers.
    EXPECT_TRUE(db_->ping() == std::nullopt);  // and the server keeps serving
}

TEST_F(Mongo, TypesSurviveTheRoundTrip) {
    // Canonical extended JSON for an ObjectId, int32, a 64-bit integer, a double, a decimal, a
    // date, binary data, a non-ASCII string and a null inside an array. Comparing the text read
    // back checks that every type and the member order survive unchanged.
    const std::string canonical =
        R"({ "_id" : { "$oid" : "5f1d7a2b9c8e4a0012345678" }, "i" : { "$numberInt" : "7" }, )"
        R"("l" : { "$numberLong" : "9007199254740993" }, "d" : { "$numberDouble" : "0.5" }, )"
        R"("dec" : { "$numberDecimal" : "12.50" }, "t" : { "$date" : { "$numberLong" : "1704164645120" } }, )"
        R"("b" : { "$binary" : { "base64" : "AP9B", "subType" : "00" } }, "s" : "ñ", "a" : [ { "z" : null } ] })";
    ASSERT_TRUE(db_->insert_one("types", ext(canonical)));
    auto back = db_->find_one("types", Bson());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->to_canonical_json(), canonical);
}

TEST_F(Mongo, CollectionNamesAndConcurrentUse) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the database handle and does 10 insert-and-count
        // rounds; any failed step raises failures. 4 threads × 10 inserts gives the 40 documents
        // expected below.
        threads.emplace_back([this, t, &failures, db = *db_] {
            for (int i = 0; i < 10; ++i) {
                auto doc = BsonBuilder().append_int32("t", t).append_int32("i", i).finish();
                if (!doc || !db.insert_one("hilos", *doc) || !db.count("hilos", Bson())) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(*db_->count("hilos", Bson()), 40);
    ASSERT_TRUE(db_->insert_one("otra", Bson()));
    auto names = db_->collection_names();
    ASSERT_TRUE(names);
    // The comparison is order-sensitive, and the expected names are in alphabetical order.
    EXPECT_EQ(*names, (std::vector<std::string>{"hilos", "otra"}));
}

TEST(MongoConnect, FailuresWithinTheDeadline) {
    // A URI with an unknown scheme is refused without reaching any server.
    auto bad_uri = MongoClient::connect("mongo://nope", 1000ms);
    ASSERT_FALSE(bad_uri);
    EXPECT_FALSE(bad_uri.error().message.empty());

    const auto start = std::chrono::steady_clock::now();
    // Nothing listens on port 1 of loopback, so the 300 ms deadline must bound server selection.
    // Its failure text contains "No suitable servers".
    auto nobody = MongoClient::connect("mongodb://127.0.0.1:1/?authSource=x", 300ms);
    ASSERT_FALSE(nobody);
    EXPECT_NE(nobody.error().message.find("No suitable servers"), std::string::npos) << nobody.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the driver's 30 s default
}

TEST(MongoConnect, Credentials) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MONGO_AUTH_URI");
    auto good = MongoClient::connect((*test_env)["TALORA_TEST_MONGO_AUTH_URI"], 5000ms);
    ASSERT_TRUE(good) << good.error().message;
    // A command run through the authenticated client must succeed too, not just the connect.
    auto names = good->database("talora_auth").collection_names();
    EXPECT_TRUE(names) << names.error().message;

    // The fields are user, database, password, host and port. With the password "wrong", connect
    // must fail on authentication, and it must succeed once the real password is set.
    ConnectionFields f{(*test_env)["TALORA_TEST_MONGO_AUTH_USER"], "quenlor", "wrong", "127.0.0.1",
                       (*test_env)["TALORA_TEST_MONGO_AUTH_PORT"]};
    auto bad = MongoClient::connect(mongo_uri(f), 5000ms);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("Authentication failed"), std::string::npos) << bad.error().message;
    f.password = (*test_env)["TALORA_TEST_MONGO_AUTH_PASSWORD"];
    EXPECT_TRUE(MongoClient::connect(mongo_uri(f), 5000ms));
}

}  // namespace
}  // namespace talora::db
