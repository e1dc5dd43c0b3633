/*
 * Checks ini::File parsing: "=" and ":" separators, "#" and ";" comments, trimmed values, keys
 * before any section under the "" section, entries in file order, %(name)s references, boolean
 * words and exact error messages from load and parse.
 */
#include <gtest/gtest.h>

#include "platform/ini/ini.hpp"

using talora::ini::File;

TEST(Ini, SectionsSeparatorsCommentsAndBlanks) {
    auto f = File::parse(
        "# comment\n; other\nroot = r\n[globals]\n  server_http =  yes  \nbanner: On\n"
        "[ports]\nhttp_app=8080\nHTTPS_APP = 1\n[hosts]\nb.example = dirb\na.example = dira\n");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->value("globals", "server_http"), "yes");
    EXPECT_TRUE(f->boolean("globals", "server_http"));
    EXPECT_TRUE(f->boolean("globals", "banner"));
    EXPECT_EQ(f->value("ports", "http_app"), "8080");
    EXPECT_EQ(f->value("ports", "https_app"), "");  // names are case-sensitive
    EXPECT_EQ(f->value("", "root"), "r");
    EXPECT_EQ(f->value("missing", "x"), "");
    // Entries keep file order rather than sorting, so b.example comes first.
    auto hosts = f->entries("hosts");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].first, "b.example");
    EXPECT_EQ(hosts[1].second, "dira");
    EXPECT_TRUE(f->entries("nothing").empty());
}

TEST(Ini, References) {
    // A reference can reach a key in the top section and chain through another reference; one that
    // refers to itself is left as written.
    auto f = File::parse("base = /srv\n[paths]\nroot = %(base)s/app\nlog = %(root)s/log\nloop = %(loop)s\n");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->value("paths", "log"), "/srv/app/log");
    EXPECT_EQ(f->value("paths", "loop"), "%(loop)s");
}

TEST(Ini, BooleanWords) {
    // Only these spellings count as true; "tRUE" and a lone "Y" are rejected below along with the
    // false words, unknown words and "".
    for (const char* t : {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"}) {
        bool ok = false;
        EXPECT_TRUE(talora::ini::parse_bool(t, ok)) << t;
        EXPECT_TRUE(ok);
    }
    for (const char* t : {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off", "si", "Y",
                          "", "tRUE"}) {
        bool ok = true;
        EXPECT_FALSE(talora::ini::parse_bool(t, ok)) << t;
    }
}

TEST(Ini, LoadErrors) {
    auto missing = File::load("/nonexistent/talora.ini");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "open /nonexistent/talora.ini: no such file or directory");
    // A non-blank line with neither separator is an error.
    auto broken = File::parse("[globals]\njust a line\n");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message, "key-value delimiter not found: just a line");
}
