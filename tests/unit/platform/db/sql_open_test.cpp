// Connection texts: values are quoted so that none can add or override a
// parameter, checked by the drivers' own parsers and against the test servers.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <map>

#include "platform/db/sql_open.hpp"
#include "test_env.hpp"

namespace talora::db {
namespace {

using testing::TestEnv;

// Runs libpq's own conninfo parser and returns each keyword that has a value. Keywords without a
// value are skipped, so the absence of "port" can be tested. A parse error fails the test, frees
// libpq's message and returns an empty map.
std::map<std::string, std::string> libpq_parse(const std::string& conninfo) {
    std::map<std::string, std::string> out;
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
    EXPECT_NE(opts, nullptr) << (err ? err : "");
    if (!opts) {
        PQfreemem(err);
        return out;
    }
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (o->val) out[o->keyword] = o->val;
    }
    // The option array and its strings are released here, after their values have been copied into
    // std::string entries of the map.
    PQconninfoFree(opts);
    return out;
}

TEST(ConnectionText, PostgresPlainValuesAreWrittenAsTheyAre) {
    // The fields are user, database, password, host and port. The text also fixes sslmode=disable
    // and leaves the port out.
    const std::string text = postgres_conninfo({"ana", "ventas", "s3cret", "db.local", "6543"});
    EXPECT_TRUE(text.starts_with("user=ana dbname=ventas password=s3cret host=db.local sslmode=disable")) << text;
    EXPECT_EQ(text.find("6543"), std::string::npos);  // the port is not part of it
}

TEST(ConnectionText, PostgresHostileValuesStayValues) {
    const std::vector<std::string> hostile = {
        "",  "pw host=evil", "a'b", "back\\slash", "' host=evil '", "tab\there", "new\nline", "x=y", "\\' host=evil",
    };
    for (const auto& v : hostile) {
        // The same hostile value goes into every field. libpq must read each one back unchanged,
        // and no value may add a port or override the fixed sslmode and connect_timeout.
        const auto parsed = libpq_parse(postgres_conninfo({v, v, v, v, "1"}));
        SCOPED_TRACE(v);
        for (const char* key : {"user", "dbname", "password", "host"}) {
            auto it = parsed.find(key);
            ASSERT_NE(it, parsed.end()) << key;
            EXPECT_EQ(it->second, v) << key;
        }
        EXPECT_EQ(parsed.at("sslmode"), "disable");
        EXPECT_EQ(parsed.at("connect_timeout"), "10");
        EXPECT_EQ(parsed.count("port"), 0u);
    }
}

TEST(ConnectionText, OdbcQuotesWithBraces) {
    EXPECT_EQ(odbc_connection_string({"sa", "tracking_db", "pw", "10.0.0.5", "1433"}),
              "server=10.0.0.5;database=tracking_db;DSN=tracking;Uid=sa;Pwd=pw");
    // Values containing separators or braces are wrapped in braces, with each closing brace
    // doubled: "p;DSN=x}" becomes "{p;DSN=x}}}". In all three cases the port is absent and
    // DSN=tracking follows database.
    EXPECT_EQ(odbc_connection_string({"u", "d", "p;DSN=x}", "h", ""}),
              "server=h;database=d;DSN=tracking;Uid=u;Pwd={p;DSN=x}}}");
    // An empty value becomes "{}", a value with a space is braced, and "{=}" becomes "{{=}}}".
    EXPECT_EQ(odbc_connection_string({"", "a b", "{=}", "h", ""}),
              "server=h;database={a b};DSN=tracking;Uid={};Pwd={{=}}}");
}

TEST(ConnectionText, MysqlDisplayText) {
    // The display text keeps an empty port as "host:" rather than dropping the colon.
    EXPECT_EQ(mysql_display_dsn({"user", "db", "password", "host", ""}), "user:password@tcp(host:)/db");
    EXPECT_EQ(mysql_display_dsn({"u", "d", "p", "127.0.0.1", "3307"}), "u:p@tcp(127.0.0.1:3307)/d");
}

TEST(ConnectionText, NulBytesAndBadPortsAreRefusedBeforeConnecting) {
    const std::string nul("p\0host=evil", 11);
    // Each opener must refuse a NUL byte in any value before connecting. It returns no pool and an
    // error that mentions NUL.
    for (auto open : {&open_postgres, &open_mysql, &open_odbc}) {
        auto r = open({"u", "d", nul, "127.0.0.1", ""}, 1);
        EXPECT_EQ(r.pool, nullptr);
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->message.find("NUL"), std::string::npos);
    }
    // A port containing a non-digit is refused with exactly this message.
    auto r = open_mysql({"u", "d", "p", "127.0.0.1", "33o6"}, 1);
    EXPECT_EQ(r.pool, nullptr);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "invalid port \"33o6\"");
}

// Roles whose names and passwords are full of each format's separators; a
// connection works only if every value reaches the server unchanged.
class HostileRole : public ::testing::Test {
protected:
    // The process id keeps role names apart between concurrent runs against one server.
    const std::string suffix_ = std::to_string(::getpid());
    // The password packs quotes, spaces, a backslash, semicolons, braces and key=value pairs. Any
    // quoting gap in the libpq or ODBC text would change what the server receives.
    const std::string password_ = "p' host=evil \\ ;DSN=x;Pwd={y}} sslmode=require";

    // Creates a PostgreSQL login role through `admin`; dropped at the end.
    void create_pg_role(SqlPool& admin, const std::string& name, const std::string& password) {
        std::vector<Value> args{name, password};
        auto made = admin.query("SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', $1::text, $2::text)", args);
        ASSERT_TRUE(made) << made.error().message;
        auto done = admin.execute(std::get<std::string>(made->rows.at(0).at(0)));
        ASSERT_TRUE(done) << done.error().message;
        // Remembers the admin pool so TearDown can drop the role. When no role was created,
        // TearDown's loop has nothing to do and admin_ is not used.
        admin_ = &admin;
        roles_.push_back(name);
    }

    // Each role is dropped through the same format() quoting. A failed drop is ignored, so the
    // other roles are still dropped.
    void TearDown() override {
        for (const auto& r : roles_) {
            std::vector<Value> args{r};
            auto drop = admin_->query("SELECT format('DROP ROLE %I', $1::text)", args);
            if (drop) admin_->execute(std::get<std::string>(drop->rows.at(0).at(0)));
        }
    }

    // Returns the role the server sees for this session. If the query fails, it returns an empty
    // string and the test fails.
    static std::string current_user(SqlPool& pool) {
        auto who = pool.query("SELECT current_user::text");
        EXPECT_TRUE(who) << who.error().message;
        return who ? std::get<std::string>(who->rows.at(0).at(0)) : std::string();
    }

    SqlPool* admin_ = nullptr;
    std::vector<std::string> roles_;
};

TEST_F(HostileRole, Postgres) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    auto admin = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(admin.error) << admin.error->message;
    // The role name itself holds spaces, "host=evil" and ";DSN=x", so logging in as it shows that
    // the user value is quoted too.
    const std::string name = "talora hostile host=evil;DSN=x " + suffix_;
    create_pg_role(*admin.pool, name, password_);
    ConnectionFields f = test_env->fields("PG");
    f.user = name;
    f.password = password_;
    auto pg = open_postgres(f, 1);
    ASSERT_FALSE(pg.error) << pg.error->message;
    EXPECT_EQ(current_user(*pg.pool), name);
}

// psqlODBC takes braces off the password only (other braced values reach it
// with their braces), so the hostile part here is the password; braces still
// keep ";DSN=x" inside the value for the driver manager and the driver.
TEST_F(HostileRole, Odbc) {
    REQUIRE_TEST_SERVER("ODBCINI");
    auto admin = open_postgres(test_env->fields("PG"), 1);
    ASSERT_FALSE(admin.error) << admin.error->message;
    const std::string name = "talora_odbc_" + suffix_;
    create_pg_role(*admin.pool, name, password_);
    ConnectionFields f = test_env->fields("PG");
    f.user = name;
    f.password = password_;
    auto odbc = open_odbc(f, 1);
    ASSERT_FALSE(odbc.error) << odbc.error->message;
    EXPECT_EQ(current_user(*odbc.pool), name);
    odbc.pool->close();

    f.host = "127.0.0.1;DSN=nope";  // must not select another data source
    auto other = open_odbc(f, 1);
    ASSERT_TRUE(other.error);
    // The error must contain the whole host value, showing that it reached the driver as one
    // server name rather than selecting the data source "nope".
    EXPECT_NE(other.error->message.find("127.0.0.1;DSN=nope"), std::string::npos) << other.error->message;
}

TEST_F(HostileRole, PostgresWrongPasswordFailsOnTheRightHost) {
    REQUIRE_TEST_SERVER("TALORA_TEST_PG_PORT");
    ConnectionFields f = test_env->fields("PG");
    // If this password leaked into the connection text as a parameter, the error would concern
    // that host rather than password authentication.
    f.password = "wrong host=evil.invalid";
    auto pg = open_postgres(f, 1);
    ASSERT_TRUE(pg.error);
    EXPECT_NE(pg.pool, nullptr);  // the pool exists; only the ping failed
    EXPECT_NE(pg.error->message.find("password authentication failed"), std::string::npos) << pg.error->message;
    // The driver's message must come back as a single line.
    EXPECT_EQ(pg.error->message.find('\n'), std::string::npos);
}

TEST_F(HostileRole, Mysql) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    auto admin = open_mysql(test_env->fields("MYSQL"), 1);
    ASSERT_FALSE(admin.error) << admin.error->message;
    // The user and password contain fragments of the DSN-style "@tcp(host:port)/db" form, so any
    // gap in quoting would change where or how the client connects.
    const std::string user = "hostile@tcp(evil:1)/" + std::to_string(::getpid());
    const std::string password = "p@tcp(evil:1)/x:y";
    std::vector<Value> args{user, password};
    auto quoted = admin.pool->query("SELECT QUOTE(?), QUOTE(?)", args);  // CREATE USER takes no placeholders
    ASSERT_TRUE(quoted) << quoted.error().message;
    const std::string q_user = std::get<std::string>(quoted->rows.at(0).at(0));
    const std::string q_password = std::get<std::string>(quoted->rows.at(0).at(1));
    // QUOTE returns escaped string literals, which are joined into CREATE USER for any host ('%').
    auto created = admin.pool->execute("CREATE USER " + q_user + "@'%' IDENTIFIED BY " + q_password);
    ASSERT_TRUE(created) << created.error().message;
    ConnectionFields f = test_env->fields("MYSQL");
    f.user = user;
    f.password = password;
    // The new user has no grants here, so no database is named for it.
    f.database = "";
    auto my = open_mysql(f, 1);
    EXPECT_FALSE(my.error) << my.error->message;
    if (my.pool) {
        auto who = my.pool->query("SELECT CURRENT_USER()");
        ASSERT_TRUE(who) << who.error().message;
        // CURRENT_USER() comes back as bytes in the form user@host, here with the '%' host of the
        // created account.
        EXPECT_EQ(std::get<Bytes>(who->rows.at(0).at(0)).data, user + "@%");
        my.pool->close();
    }
    admin.pool->execute("DROP USER " + q_user + "@'%'");
}

TEST(OpenErrors, UnreachableServersAnswerWithTheDriverText) {
    REQUIRE_TEST_SERVER("TALORA_TEST_MYSQL_PORT");
    ConnectionFields f = test_env->fields("MYSQL");
    f.port = "1";  // nothing listens there
    auto my = open_mysql(f, 1);
    ASSERT_TRUE(my.error);
    // As with a wrong password, the pool is still returned, and the error carries the driver's
    // "Can't connect" text from the first contact.
    EXPECT_NE(my.pool, nullptr);
    EXPECT_NE(my.error->message.find("Can't connect"), std::string::npos) << my.error->message;

    f = test_env->fields("PG");
    f.host = "127.0.0.2";  // loopback, but the test server listens on 127.0.0.1 only
    auto pg = open_postgres(f, 1);
    ASSERT_TRUE(pg.error);
    // The error must name the host actually tried, 127.0.0.2.
    EXPECT_NE(pg.error->message.find("127.0.0.2"), std::string::npos) << pg.error->message;
}

}  // namespace
}  // namespace talora::db
