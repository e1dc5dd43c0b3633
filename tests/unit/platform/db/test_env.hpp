#pragma once
// The test servers' settings: the KEY=VALUE lines (an optional "export " and
// single quotes allowed) of the file named by TALORA_TEST_ENV, as written by
// scripts/test_servers.sh. Without that variable the tests that need a
// server skip, so a plain ctest passes without servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <mongoc/mongoc.h>

#include "platform/db/sql_open.hpp"

namespace talora::db::testing {

class TestEnv {
public:
    // nullptr when TALORA_TEST_ENV is unset. The first call also exports the
    // ODBC and libpq variables of the file into this process.
    static const TestEnv* get() {
        static const TestEnv* env = load();
        return env;
    }

    std::string operator[](const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }
    bool has(const std::string& key) const { return values_.count(key) != 0; }

    // Fields of the test user of a server: prefix "PG" or "MYSQL".
    ConnectionFields fields(const std::string& prefix) const {
        const std::string p = "TALORA_TEST_" + prefix + "_";
        return ConnectionFields{(*this)[p + "USER"], (*this)[p + "DATABASE"], (*this)[p + "PASSWORD"],
                                (*this)[p + "HOST"], (*this)[p + "PORT"]};
    }

private:
    static const TestEnv* load() {
        const char* path = std::getenv("TALORA_TEST_ENV");
        if (!path || !*path) return nullptr;
        auto* env = new TestEnv;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("export ")) line.erase(0, 7);
            const auto eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
            env->values_[line.substr(0, eq)] = value;
        }
        for (const char* key : {"ODBCSYSINI", "ODBCINI", "PGPORT"}) {
            if (env->has(key)) ::setenv(key, (*env)[key].c_str(), 1);
        }
        return env;
    }

    std::map<std::string, std::string> values_;
};

// Drops a test database. The wrapper has no drop (the server never drops
// anything), so the tests clean up with libmongoc directly.
inline void drop_database(const std::string& uri, const std::string& name) {
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    if (!client) return;
    mongoc_database_t* db = mongoc_client_get_database(client, name.c_str());
    bson_error_t error;
    mongoc_database_drop(db, &error);
    mongoc_database_destroy(db);
    mongoc_client_destroy(client);
}

}  // namespace talora::db::testing

// Skips the test when no test servers are configured (or `key` is missing).
#define REQUIRE_TEST_SERVER(key)                                                                  \
    const ::talora::db::testing::TestEnv* test_env = ::talora::db::testing::TestEnv::get();      \
    if (!test_env || !test_env->has(key)) GTEST_SKIP() << "no test server (" << (key) << ")"
