// The kind and value each driver gives for each column type: result shaping
// decides header types and JSON forms by them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/db/sql_open.hpp"
#include "test_env.hpp"

namespace talora::db {

// Readable failures (gtest prints the variant's alternative through these).
void PrintTo(const Other& x, std::ostream* os) {
    // The array is indexed by the integer value of x.type, so its order must match the enum's
    // order.
    static const char* const names[] = {"boolean", "date_time", "unknown"};
    *os << "Other{" << names[static_cast<int>(x.type)] << ", " << x.flag << ", \"" << x.text << "\"}";
}
// PrintToString escapes non-printable bytes, so binary cell values print legibly in failures.
void PrintTo(const Bytes& x, std::ostream* os) { *os << "Bytes{" << ::testing::PrintToString(x.data) << "}"; }
void PrintTo(const Null&, std::ostream* os) { *os << "Null"; }

namespace {

using testing::TestEnv;

// One query returning a single cell, and the exact Value, both kind and content, that cell must
// equal.
struct Case {
    std::string sql;
    Value expected;
};

// Builds the date_time form of Other, with the flag false and the text carrying the driver's
// rendering.
Value date_time(std::string text) { return Other{Other::Type::date_time, false, std::move(text)}; }

// Each query runs with the same args and must yield exactly one row of one column. Value is a
// std::variant, so == also compares the alternative: an int32 7 is not equal to an int64 7. An
// ASSERT failure leaves check_cases, not the whole test.
void check_cases(SqlPool& pool, const std::vector<Case>& cases, std::span<const Value> args = {}) {
    for (const auto& c : cases) {
        auto rs = pool.query(c.sql, args);
        ASSERT_TRUE(rs) << c.sql << ": " << rs.error().message;
        ASSERT_EQ(rs->rows.size(), 1u) << c.sql;
        ASSERT_EQ(rs->rows[0].size(), 1u) << c.sql;
        EXPECT_EQ(rs->rows[0][0], c.expected) << c.sql;
    }
}

TEST(ValueKinds, Postgres) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto pg = open_postgres(test_env->fields("PG"), 2);
    ASSERT_FALSE(pg.error) << pg.error->message;
    // Through this pool, every PostgreSQL integer width becomes int64 and real and double become
    // double. Text, varchar and "char" become string. Padded char(n), numeric, bytea, arrays and
    // uuid stay Bytes. Booleans and dates and times become Other.
    check_cases(*pg.pool, {
                              {"SELECT 7::smallint", std::int64_t{7}},
                              {"SELECT -8::integer", std::int64_t{-8}},
                              {"SELECT 9007199254740993::bigint", std::int64_t{9007199254740993}},
                              {"SELECT 1.5::real", 1.5},
                              {"SELECT 0.1::real", 0.1},  // the text "0.1" read as a double
                              {"SELECT 0.1::double precision", 0.1},
                              {"SELECT 'Infinity'::float8", std::numeric_limits<double>::infinity()},
                              {"SELECT 'ñandú'::text", std::string("ñandú")},
                              {"SELECT 'ab'::varchar(5)", std::string("ab")},
                              {"SELECT 'x'::\"char\"", std::string("x")},
                              {"SELECT 'ab'::char(4)", Bytes{"ab  "}},
                              {"SELECT 12.50::numeric", Bytes{"12.50"}},
                              {"SELECT '\\x00ff41'::bytea", Bytes{std::string("\0\xff" "A", 3)}},
                              {"SELECT '{1,2}'::int[]", Bytes{"{1,2}"}},
                              {"SELECT 'a1b2c3d4-0000-0000-0000-000000000000'::uuid",
                               Bytes{"a1b2c3d4-0000-0000-0000-000000000000"}},
                              {"SELECT true", boolean_value(true)},
                              {"SELECT false", boolean_value(false)},
                              {"SELECT DATE '2024-02-29'", date_time("2024-02-29T00:00:00Z")},
                              {"SELECT TIME '13:14:15.5'", date_time("0000-01-01T13:14:15.5Z")},
                              {"SELECT TIMETZ '03:04:05-05:30'", date_time("0000-01-01T03:04:05-05:30")},
                              {"SELECT TIMESTAMP '2024-01-02 03:04:05.120'", date_time("2024-01-02T03:04:05.12Z")},
                              {"SELECT TIMESTAMPTZ '2024-01-02 03:04:05+02' AT TIME ZONE 'UTC'",
                               date_time("2024-01-02T01:04:05Z")},
                              {"SELECT 'infinity'::timestamp", date_time("infinity")},
                              {"SELECT NULL::integer", Null{}},
                          });
    // timestamptz comes with the session's offset
    auto rs = pg.pool->query(
        "SET TIME ZONE INTERVAL '+05:30' HOUR TO MINUTE; SELECT TIMESTAMPTZ '2024-01-02 03:04:05.5+00'");
    // Both statements run in one call on one connection, so the SET applies to the SELECT, and the
    // row is the SELECT's.
    ASSERT_TRUE(rs) << rs.error().message;
    // 03:04:05.5 UTC shifted by +05:30 is 08:34:05.5 with the session's offset attached.
    EXPECT_EQ(rs->rows.at(0).at(0), date_time("2024-01-02T08:34:05.5+05:30"));
}

TEST(ValueKinds, PostgresBoundArguments) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto pg = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(pg.error) << pg.error->message;
    // Each argument kind is paired with a query that casts it. Results come back in the column's
    // kind whatever kind was bound, so int32 -3 still reads as int64.
    const std::vector<std::pair<Value, Case>> cases = {
        {std::int64_t{42}, {"SELECT $1::bigint + 1", std::int64_t{43}}},
        {std::int32_t{-3}, {"SELECT $1::integer", std::int64_t{-3}}},
        {2.25, {"SELECT $1::float8 * 2", 4.5}},
        {std::string("o'hara; --"), {"SELECT $1::text", std::string("o'hara; --")}},
        {Bytes{std::string("\0\x01", 2)}, {"SELECT $1::bytea", Bytes{std::string("\0\x01", 2)}}},
        {boolean_value(true), {"SELECT NOT $1::boolean", boolean_value(false)}},
        {Null{}, {"SELECT $1::text IS NULL", boolean_value(true)}},
    };
    for (const auto& [arg, c] : cases) {
        // Each case binds only its own single argument.
        const Value args[] = {arg};
        check_cases(*pg.pool, {c}, args);
    }
    const Value one[] = {std::int64_t{1}};
    auto wrong = pg.pool->query("SELECT $1::int, $2::int", one);
    ASSERT_FALSE(wrong);
    // PostgreSQL rejects the missing argument itself, so the message carries the server's "ERROR:
    // " text rather than a pool message.
    EXPECT_NE(wrong.error().message.find("ERROR: "), std::string::npos) << wrong.error().message;
}

// Without arguments the text protocol hands every value over as bytes.
TEST(ValueKinds, MysqlTextProtocol) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    auto my = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(my.error) << my.error->message;
    // Even the integer 1 and the DATETIME arrive as Bytes in the server's text, since no arguments
    // means no prepared statement.
    check_cases(*my.pool, {
                              {"SELECT 1", Bytes{"1"}},
                              {"SELECT 12.50", Bytes{"12.50"}},
                              {"SELECT 'ñandú'", Bytes{"ñandú"}},
                              {"SELECT CAST('2024-01-02 03:04:05' AS DATETIME)", Bytes{"2024-01-02 03:04:05"}},
                              {"SELECT NULL", Null{}},
                          });
}

TEST(ValueKinds, MysqlPreparedStatements) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    auto my = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(my.error) << my.error->message;
    SqlPool& pool = *my.pool;
    // The column types cover each kind the binary protocol can produce, and the single row has id
    // 1.
    ASSERT_TRUE(pool.execute("CREATE TEMPORARY TABLE kinds (id INT, i INT, tiny TINYINT, big BIGINT,"
                             " ubig BIGINT UNSIGNED, f FLOAT, d DOUBLE, dec_ DECIMAL(6,2), c VARCHAR(10),"
                             " bin VARBINARY(10), dt DATETIME(3), dd DATE, tm TIME, tx TEXT, bits BIT(8), n INT)"));
    const std::string long_text(5000, 'x');  // longer than the first fetch buffer
    // b'101' stores 5 in the BIT(8) column, and the long_text literal is spliced into the
    // statement.
    ASSERT_TRUE(pool.execute("INSERT INTO kinds VALUES (1, -5, 7, 9007199254740993, 18446744073709551615, 1.5, 0.1,"
                             " 12.50, 'ñandú', 0x00FF, '2024-01-02 03:04:05.120', '2024-02-29', '13:14:15', '" +
                             long_text + "', b'101', NULL)"));
    // A temporary table lives in one connection: the pool has only one.
    const std::vector<Case> cases = {
        {"SELECT i FROM kinds WHERE id = ?", std::int64_t{-5}},
        {"SELECT tiny FROM kinds WHERE id = ?", std::int64_t{7}},
        {"SELECT big FROM kinds WHERE id = ?", std::int64_t{9007199254740993}},
        {"SELECT ubig FROM kinds WHERE id = ?", Other{Other::Type::unknown, false, "18446744073709551615"}},
        {"SELECT f FROM kinds WHERE id = ?", 1.5f},
        {"SELECT d FROM kinds WHERE id = ?", 0.1},
        {"SELECT dec_ FROM kinds WHERE id = ?", Bytes{"12.50"}},
        {"SELECT c FROM kinds WHERE id = ?", std::string("ñandú")},
        {"SELECT bin FROM kinds WHERE id = ?", Bytes{std::string("\0\xff", 2)}},
        {"SELECT dt FROM kinds WHERE id = ?", date_time("2024-01-02T03:04:05.12Z")},
        {"SELECT dd FROM kinds WHERE id = ?", date_time("2024-02-29T00:00:00Z")},
        {"SELECT tm FROM kinds WHERE id = ?", date_time("0000-01-01T13:14:15Z")},
        {"SELECT tx FROM kinds WHERE id = ?", long_text},
        {"SELECT bits FROM kinds WHERE id = ?", Bytes{"\x05"}},
        {"SELECT n FROM kinds WHERE id = ?", Null{}},
    };
    // Every query takes id 1 as its argument, which also forces the prepared-statement path.
    const Value id[] = {std::int64_t{1}};
    check_cases(pool, cases, id);
    const Value text_arg[] = {std::string("o'hara")};
    // A bound text argument makes CONCAT's result a string, not the Bytes the text protocol gives.
    check_cases(pool, {{"SELECT CONCAT(?, '!')", std::string("o'hara!")}}, text_arg);
}

TEST(ValueKinds, Odbc) {
    REQUIRE_TEST_SERVER("ODBCINI");
    auto odbc = open_odbc(test_env->fields("PG"), 1);
    ASSERT_FALSE(odbc.error) << odbc.error->message;
    // Through ODBC, smallint and integer come back as int32 and real as float, unlike libpq's
    // int64 and double.
    check_cases(*odbc.pool, {
                                {"SELECT 7::smallint", std::int32_t{7}},
                                {"SELECT -8::integer", std::int32_t{-8}},
                                {"SELECT 9007199254740993::bigint", std::int64_t{9007199254740993}},
                                {"SELECT 1.5::real", 1.5f},
                                {"SELECT 0.1::double precision", 0.1},
                                {"SELECT 12.50::numeric(6,2)", Bytes{"12.50"}},
                                {"SELECT 'ñandú'::varchar(10)", std::string("ñandú")},
                                {"SELECT repeat('ü', 6000)::text", [] {
                                     // 6000 two-byte UTF-8 characters make 12000 bytes, matching
                                     // repeat('ü', 6000).
                                     std::string s;
                                     for (int i = 0; i < 6000; ++i) s += "ü";
                                     return Value{s};
                                 }()},
                                {"SELECT '\\x00ff41'::bytea", Bytes{std::string("\0\xff" "A", 3)}},
                                {"SELECT DATE '2024-02-29'", date_time("2024-02-29T00:00:00Z")},
                                {"SELECT TIMESTAMP '2024-01-02 03:04:05.120'", date_time("2024-01-02T03:04:05.12Z")},
                                {"SELECT NULL::integer", Null{}},
                            });
    // Both markers are ?, and the results keep the int64 and string kinds.
    const Value args[] = {std::int64_t{41}, std::string("ñ")};
    auto rs = odbc.pool->query("SELECT ?::bigint + 1, ? || 'x'", args);
    ASSERT_TRUE(rs) << rs.error().message;
    EXPECT_EQ(rs->rows.at(0).at(0), Value{std::int64_t{42}});
    EXPECT_EQ(rs->rows.at(0).at(1), Value{std::string("ñx")});
}

}  // namespace
}  // namespace talora::db
