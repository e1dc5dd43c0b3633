// Pool behaviour against the real servers: writes, reconnection after a
// killed connection, the bound on open connections, closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/db/sql_open.hpp"
#include "test_env.hpp"

namespace talora::db {
namespace {

using namespace std::chrono_literals;
using testing::TestEnv;

// Turns a result cell into an integer whichever way the driver delivered it: as int64, as int32,
// or as Bytes holding decimal text, which std::stoll parses. Any other kind records a failure and
// yields -1, so the test goes on and fails at its own comparison.
std::int64_t as_int(const Value& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto b = std::get_if<Bytes>(&v)) return std::stoll(b->data);
    ADD_FAILURE() << "not an integer";
    return -1;
}

// Runs a one-row query and returns its first column as an integer. The streamed message, including
// row.error(), is built only when the expectation fails, so it is never read from a successful
// result. On failure -1 comes back.
std::int64_t scalar(SqlPool& pool, std::string_view sql, std::span<const Value> args = {}) {
    auto row = pool.query_row(sql, args);
    EXPECT_TRUE(row) << sql << ": " << row.error().message;
    return row ? as_int(row->at(0)) : -1;
}

// Waits until `count_sql` (one argument: the id) counts nothing.
void wait_gone(SqlPool& admin, std::string_view count_sql, std::int64_t id) {
    // The id is bound as the single placeholder of count_sql on every poll.
    const Value args[] = {id};
    // Polls at most 100 times, 50 ms apart, which is about 5 seconds, and stops at the first zero
    // count. If the count never reaches zero it returns without a failure, and the caller's next
    // check decides the test.
    for (int i = 0; i < 100 && scalar(admin, count_sql, args) != 0; ++i) std::this_thread::sleep_for(50ms);
}

TEST(SqlPool, MysqlWritesReportRowsAndLastInsertId) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    // The second argument bounds open connections. With 1, every statement shares one connection,
    // which the temporary table needs.
    auto my = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(my.error) << my.error->message;
    ASSERT_TRUE(my.pool->execute("CREATE TEMPORARY TABLE seq (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)"));
    auto first = my.pool->execute("INSERT INTO seq (v) VALUES ('a'), ('b')");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->last_insert_id, 1);  // the first row of a multi-row insert
    EXPECT_EQ(first->rows_affected, 2);
    const Value args[] = {std::string("c")};
    auto bound = my.pool->execute("INSERT INTO seq (v) VALUES (?)", args);
    ASSERT_TRUE(bound) << bound.error().message;
    // Ids 1 and 2 went to the two-row insert, so the bound insert gets 3.
    EXPECT_EQ(bound->last_insert_id, 3);
    EXPECT_EQ(bound->rows_affected, 1);
    // Rows 2 and 3 match id > 1, so two rows change. An UPDATE reports no insert id.
    auto update = my.pool->execute("UPDATE seq SET v = 'z' WHERE id > 1");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rows_affected, 2);
    EXPECT_EQ(update->last_insert_id, 0);
}

// PostgreSQL has no insert id in execute's result, so the generated key is read back with
// RETURNING through query_row.
TEST(SqlPool, PostgresWritesReportRows) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto pg = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(pg.error) << pg.error->message;
    ASSERT_TRUE(pg.pool->execute("CREATE TEMPORARY TABLE seq (id serial PRIMARY KEY, v text)"));
    const Value pg_args[] = {std::string("a"), std::string("b")};
    auto pg_insert = pg.pool->execute("INSERT INTO seq (v) VALUES ($1), ($2)", pg_args);
    ASSERT_TRUE(pg_insert) << pg_insert.error().message;
    EXPECT_EQ(pg_insert->last_insert_id, 0);  // PostgreSQL reports none
    EXPECT_EQ(pg_insert->rows_affected, 2);
    auto returning = pg.pool->query_row("INSERT INTO seq (v) VALUES ('c') RETURNING id");
    ASSERT_TRUE(returning) << returning.error().message;
    // The serial ids go 1, 2, then 3. The integer key comes back as int64, the kind PostgreSQL
    // integers take in this pool.
    EXPECT_EQ(returning->at(0), Value{std::int64_t{3}});
}

TEST(SqlPool, OdbcWritesReportRows) {
    REQUIRE_TEST_SERVER("ODBCINI");
    auto odbc = open_odbc(test_env->fields("PG"), 1);
    ASSERT_FALSE(odbc.error) << odbc.error->message;
    ASSERT_TRUE(odbc.pool->execute("CREATE TEMPORARY TABLE seq (id serial PRIMARY KEY, v text)"));
    const Value args[] = {std::string("a")};
    // One placeholder is bound and the second row is a literal, and both count in rows_affected.
    auto odbc_insert = odbc.pool->execute("INSERT INTO seq (v) VALUES (?), ('b')", args);
    ASSERT_TRUE(odbc_insert) << odbc_insert.error().message;
    EXPECT_EQ(odbc_insert->rows_affected, 2);
    EXPECT_EQ(odbc_insert->last_insert_id, 0);
}

TEST(SqlPool, PostgresFailuresKeepTheDriverTextAndTheConnection) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto pg = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(pg.error) << pg.error->message;
    auto bad = pg.pool->query("SELECT * FROM no_such_table");
    ASSERT_FALSE(bad);
    // The pool keeps the server's own message, including its "ERROR: " prefix, unchanged.
    EXPECT_EQ(bad.error().message, "ERROR: relation \"no_such_table\" does not exist");
    auto none = pg.pool->query_row("SELECT 1 WHERE false");
    ASSERT_FALSE(none);
    // query_row treats an empty result as an error with this fixed text.
    EXPECT_EQ(none.error().message, "sql: no rows in result set");
    EXPECT_EQ(scalar(*pg.pool, "SELECT 5"), 5);
    EXPECT_EQ(pg.pool->stats().open, 1u);  // the same connection went on
}

TEST(SqlPool, MysqlFailuresKeepTheDriverTextAndTheConnection) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    auto my = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(my.error) << my.error->message;
    auto my_bad = my.pool->query("SELECT * FROM no_such_table");
    ASSERT_FALSE(my_bad);
    EXPECT_EQ(my_bad.error().message,
              "Table '" + (*test_env)["TALORA_TEST_MYSQL_DATABASE"] + ".no_such_table' doesn't exist");
    const Value one[] = {std::int64_t{1}};
    // Two placeholders against one argument is caught with the pool's own message, not the
    // server's. PostgreSQL, by contrast, returns its server error in
    // ValueKinds.PostgresBoundArguments.
    auto count = my.pool->query("SELECT ?, ?", one);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message, "sql: expected 2 arguments, got 1");
    EXPECT_EQ(my.pool->stats().open, 1u);
}

TEST(SqlPool, ReconnectsAfterPostgresKilledTheConnection) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto pool = open_postgres(test_env->fields("PG"), 1);
    // A second pool gives a separate connection that can end the first pool's connection from
    // outside.
    auto admin = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(pool.error || admin.error);
    // This is the backend process of the pool's only connection, so killing it leaves the pool
    // holding a dead connection.
    const std::int64_t before = scalar(*pool.pool, "SELECT pg_backend_pid()");
    const Value pid[] = {before};
    ASSERT_TRUE(admin.pool->query("SELECT pg_terminate_backend($1)", pid));
    // The test waits until the server no longer lists the backend, so the next call surely meets a
    // connection that is already gone.
    wait_gone(*admin.pool, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", before);
    // The idle connection is seen to be dead before reuse: no failed call.
    const std::int64_t after = scalar(*pool.pool, "SELECT pg_backend_pid()");
    // A different pid proves a fresh connection. open staying at 1 shows the dead one was
    // replaced, not kept beside it.
    EXPECT_NE(after, before);
    EXPECT_EQ(pool.pool->stats().open, 1u);
}

TEST(SqlPool, ReconnectsAfterMysqlKilledTheConnection) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    auto pool = open_mysql(test_env->fields("MYSQL"), 1);
    auto admin = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(pool.error || admin.error);
    const std::int64_t before = scalar(*pool.pool, "SELECT CONNECTION_ID()");
    // The connection id is an integer the server returned, and it is written into the KILL text
    // directly.
    ASSERT_TRUE(admin.pool->execute("KILL " + std::to_string(before)));
    wait_gone(*admin.pool, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", before);
    const std::int64_t after = scalar(*pool.pool, "SELECT CONNECTION_ID()");
    EXPECT_NE(after, before);
    EXPECT_EQ(pool.pool->stats().open, 1u);
}

// psqlODBC notices a dead connection only when it uses it: that call fails
// with the driver's text, the connection is dropped, and the next call works.
TEST(SqlPool, OdbcRecoversAfterTheConnectionWasKilled) {
    REQUIRE_TEST_SERVER("ODBCINI");
    auto pool = open_odbc(test_env->fields("PG"), 1);
    auto admin = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(pool.error || admin.error);
    const std::int64_t before = scalar(*pool.pool, "SELECT pg_backend_pid()");
    const Value pid[] = {before};
    ASSERT_TRUE(admin.pool->query("SELECT pg_terminate_backend($1)", pid));
    wait_gone(*admin.pool, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", before);
    auto first = pool.pool->query("SELECT pg_backend_pid()");
    // The first call may still succeed, depending on when the driver notices. If it fails, the
    // pool must have dropped the broken connection, so open is 0, and the driver's message is
    // printed only when the check fails.
    if (!first) {
        EXPECT_EQ(pool.pool->stats().open, 0u) << first.error().message;
    }
    // The next call must get a working connection on a new backend.
    const std::int64_t after = scalar(*pool.pool, "SELECT pg_backend_pid()");
    EXPECT_NE(after, before);
}

// A login role of its own, so the server can count this test's connections.
class CountedRole : public ::testing::Test {
protected:
    // Skips when no PostgreSQL server is configured. It then creates a role named after this
    // process id, which keeps concurrent runs apart, and gives it the test user's password so
    // pools opened with fields_ can log in as it.
    void SetUp() override {
        env_ = TestEnv::get();
        if (!env_ || !env_->has("TALORA_TEST_PG_PORT")) GTEST_SKIP() << "no test server";
        auto admin = open_postgres(env_->fields("PG"), 1);
        ASSERT_FALSE(admin.error) << admin.error->message;
        admin_ = admin.pool;
        fields_ = env_->fields("PG");
        fields_.user = "talora_pool_" + std::to_string(::getpid());
        ASSERT_TRUE(admin_->execute("CREATE ROLE " + fields_.user + " LOGIN PASSWORD '" + fields_.password + "'"));
    }
    void TearDown() override {
        // Runs only if SetUp got as far as the admin pool. IF EXISTS copes with a CREATE ROLE that
        // failed.
        if (admin_) admin_->execute("DROP ROLE IF EXISTS " + fields_.user);
    }
    // Counts the role's sessions as the server sees them, independent of the pool's own stats.
    std::int64_t server_count() {
        const Value args[] = {fields_.user};
        return scalar(*admin_, "SELECT count(*) FROM pg_stat_activity WHERE usename = $1", args);
    }

    const TestEnv* env_ = nullptr;
    std::shared_ptr<SqlPool> admin_;
    // The PG test fields with only the user replaced by the counted role.
    ConnectionFields fields_;
};

TEST_F(CountedRole, AtMostMaxOpenConnectionsAndCallersWait) {
    // The bound is 3 while 8 threads query at once, so at least 5 calls must wait for a
    // connection.
    auto opened = open_postgres(fields_, 3);
    ASSERT_FALSE(opened.error) << opened.error->message;
    SqlPool& pool = *opened.pool;
    // The largest session count any query observed.
    std::atomic<std::int64_t> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Each call sees how many connections the role holds while it sleeps.
            const std::int64_t seen = scalar(
                pool, "SELECT (SELECT count(*) FROM pg_stat_activity WHERE usename = current_user) FROM pg_sleep(0.3)");
            // This raises most to seen only when seen is larger. A failed compare_exchange_weak
            // reloads prev, so the loop also ends once another thread has stored a value at least
            // as large.
            std::int64_t prev = most.load();
            while (seen > prev && !most.compare_exchange_weak(prev, seen)) {
            }
            ++done;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_LE(most.load(), 3);  // never beyond the bound...
    EXPECT_GE(most.load(), 2);  // ...but in parallel (3 unless connecting took longer than the sleep)
    // After all calls finish, the three connections stay open and idle rather than closing, and
    // the server agrees there are 3.
    EXPECT_EQ(pool.stats().open, 3u);
    EXPECT_EQ(pool.stats().idle, 3u);
    EXPECT_EQ(server_count(), 3);
}

TEST_F(CountedRole, ReplacedPoolClosesWhenTheLastUserLetsGo) {
    auto opened = open_postgres(fields_, 2);
    ASSERT_FALSE(opened.error) << opened.error->message;
    // From here on this pointer and the thread's copy are the only owners.
    std::shared_ptr<SqlPool> registry_entry = opened.pool;
    opened.pool.reset();
    // The lambda holds its own shared_ptr, so the pool outlives registry_entry.reset() while the
    // 0.3 s query runs.
    std::thread request([in_use = registry_entry] {
        EXPECT_EQ(scalar(*in_use, "SELECT 1 FROM pg_sleep(0.3)"), 1);
    });
    // The 100 ms sleep lets the query start before the other reference is dropped.
    std::this_thread::sleep_for(100ms);
    registry_entry.reset();  // replaced in the registry while the request runs
    request.join();
    // The test polls up to 100 × 20 ms, about 2 s, for the server to drop the role's sessions,
    // since the closing connection is not seen by the server at once.
    for (int i = 0; i < 100 && server_count() != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_count(), 0);
}

TEST_F(CountedRole, ClosedPoolRefusesAndReleasesItsConnections) {
    auto opened = open_postgres(fields_, 2);
    ASSERT_FALSE(opened.error) << opened.error->message;
    // After close, calls fail with a fixed message instead of opening a connection, and the server
    // sees none of the role's sessions remain.
    opened.pool->close();
    auto after = opened.pool->query("SELECT 1");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "sql: database is closed");
    for (int i = 0; i < 100 && server_count() != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_count(), 0);
}

}  // namespace
}  // namespace talora::db
