// The text rules under the server: path cleaning, escapes, query strings,
// HTTP dates and media types.
#include <gtest/gtest.h>

#include "platform/http/http_date.hpp"
#include "platform/http/media_type.hpp"
#include "platform/http/url.hpp"

namespace talora::http {
namespace {

// Going above a relative start keeps "..": "abc/def/../../.." gives "..". At the root it stops:
// "/abc/def/../../.." gives "/". Empty input gives ".".
TEST(CleanPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},          {"abc", "abc"},        {"/", "/"},           {"abc/def/", "abc/def"},
        {"a//c", "a/c"},    {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"}, {"abc/.", "abc"},
        {"abc/def/..", "abc"}, {"abc/def/../..", "."}, {"/abc/def/../..", "/"}, {"abc/def/../../..", ".."},
        {"/abc/def/../../..", "/"}, {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
        {"/../../etc/passwd", "/etc/passwd"}, {"//a//b//", "/a/b"}, {"..", ".."}, {"../..", "../.."},
    };
    // The input is streamed into the failure message to name the failing row.
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_path(in), out) << in;
}

TEST(Escapes, PathAndQuery) {
    // In paths '+' stays literal, while unescape_query turns it into a space.
    EXPECT_EQ(unescape_path("/a%20b+c%2F"), "/a b+c/");
    // A truncated escape or a non-hex digit makes unescaping fail.
    EXPECT_FALSE(unescape_path("/a%2"));
    EXPECT_FALSE(unescape_path("/a%g0"));
    EXPECT_EQ(unescape_query("a+b%21"), "a b!");
    EXPECT_EQ(escape_path("/a b?#&=:@ñ"), "/a%20b%3F%23&=:@%C3%B1");

    Values v;
    // A pair with a bad escape ("bad=%zz") or a semicolon ("x;y=1") is dropped and an error
    // returned. The other pairs are kept in order, duplicates included, and the empty piece
    // between "&&" is skipped.
    const auto err = parse_query("a=1&b=&c&a=2&bad=%zz&x;y=1&=e&&d=%41+B", v);
    ASSERT_TRUE(err);
    const std::vector<Values::Entry> expected = {{"a", "1"}, {"b", ""}, {"c", ""}, {"a", "2"}, {"", "e"}, {"d", "A B"}};
    EXPECT_EQ(v.entries(), expected);
    EXPECT_EQ(v.get("a"), "1");
    EXPECT_EQ(v.all("a").size(), 2u);
}

TEST(HttpDate, FormatsAndParses) {
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(format_http_date(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
    // Checks the leap day of 2000.
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(parse_http_date("Mon, 02 Jan 2006 15:04:05 GMT"), 1136214245);
    // The RFC 850 and asctime forms are also accepted; in the RFC 850 form, "MST" still yields the
    // same instant as GMT.
    EXPECT_EQ(parse_http_date("Monday, 02-Jan-06 15:04:05 MST"), 1136214245);
    EXPECT_EQ(parse_http_date("Mon Jan  2 15:04:05 2006"), 1136214245);
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // The rejected inputs are a one-digit day, "UTC" instead of "GMT", 31 February and hour 25.
    for (const char* bad : {"", "Mon, 2 Jan 2006 15:04:05 GMT", "Mon, 02 Jan 2006 15:04:05 UTC",
                            "Mon, 31 Feb 2006 15:04:05 GMT", "Mon, 02 Jan 2006 25:04:05 GMT", "yesterday"}) {
        EXPECT_FALSE(parse_http_date(bad)) << bad;
    }
}

TEST(MediaType, Parameters) {
    // The type is lowercased and parameter names match without case. Inside quotes a backslash
    // escapes the next quote, and a trailing ';' is allowed.
    auto m = parse_media_type("Multipart/Form-Data; boundary=\"a b\\\"c\"; CHARSET=utf-8;");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, "multipart/form-data");
    EXPECT_EQ(m->param("boundary"), "a b\"c");
    EXPECT_EQ(m->param("charset"), "utf-8");

    // The extended filename* value, percent-decoded, replaces the plain filename.
    auto d = parse_media_type("form-data; name=\"f\"; filename=\"C:\\dir\\x.pdf\"; filename*=UTF-8''%C3%B1.pdf");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->param("filename"), "\xC3\xB1.pdf");

    // Numbered continuations are joined in order, and only the pieces marked with '*' are
    // percent-decoded.
    auto c = parse_media_type("attachment; title*0=\"a\"; title*1*=%20b; title*2=c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->param("title"), "a bc");

    auto windows = parse_media_type("form-data; filename=\"C:\\dir\\x.pdf\"");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->param("filename"), "C:\\dir\\x.pdf");

    EXPECT_FALSE(parse_media_type(""));
    EXPECT_FALSE(parse_media_type("text/"));
    // Repeated or empty parameter names make parsing fail.
    EXPECT_FALSE(parse_media_type("text/plain; a=1; a=2"));
    EXPECT_FALSE(parse_media_type("text/plain; =1"));
}

}  // namespace
}  // namespace talora::http
