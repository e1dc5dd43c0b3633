/*
 * Tests a static file server through a real listener, with the same site mounted under "/consola"
 * and at "/". The fixture builds a temporary site holding ordinary files, a directory listing,
 * symlinks leading inside and outside, a FIFO, and a file next to the site root. Each test starts
 * a TestServer on that router and sends raw requests through a client, checking status, body and
 * headers. The tests cover path cleaning and redirects, content types, conditional requests, byte
 * ranges, large bodies over plain and TLS connections, and a site directory replaced while the
 * server runs.
 */
#include "platform/http/file_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/http/http_date.hpp"
#include "test_support.hpp"

namespace talora::http {
namespace {

using test::Client;
using test::TempDir;
using test::TestServer;

// Byte i is (i * 7919) % 251; for example, i = 1 gives 138. The varying bytes make a lost,
// repeated or reordered chunk change the content.
std::string big_content(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
    return s;
}

// A site under "<tmp>/site" with a secret beside it, served as "/consola"
// and as the default site, like the main router's static sites.
class FileServerTest : public testing::Test {
protected:
    void SetUp() override {
        site_ = tmp_.path() / "site";
        // This file lies beside the site root, not in it, and no request may return its contents.
        tmp_.write("secret.txt", "outside");
        tmp_.write("site/index.html", "<html>home</html>");
        tmp_.write("site/a.css", "body{}");
        tmp_.write("site/notes", "plain words");
        tmp_.write("site/blob", std::string("\x89PNG\x0D\x0A\x1A\x0A", 8) + "data");
        tmp_.write("site/digits.txt", "0123456789");
        tmp_.write("site/etc", "inside");
        tmp_.write("site/sub/b.txt", "b");
        // The & and ? in this name exercise HTML escaping in listings and percent-decoding in
        // request paths.
        tmp_.write("site/sub/a&b?.txt", "q");
        tmp_.write("site/sub/c/d.txt", "d");
        tmp_.write("site/withindex/index.html", "sub home");
        tmp_.write("site/big.bin", big_content(300 * 1024));
        // The empty file lets HEAD be checked with a Content-Length of 0.
        tmp_.write("site/empty.txt", "");
        // escape.txt resolves outside the site, while alias.css resolves to a file inside it.
        std::filesystem::create_symlink("../secret.txt", site_ / "escape.txt");
        std::filesystem::create_symlink("a.css", site_ / "alias.css");
        ::mkfifo((site_ / "fifo").c_str(), 0600);
        // add yields a false value when a route is accepted. Both routes match by prefix, and only
        // /consola runs its handler on the I/O thread.
        auto r = std::make_shared<Router>();
        EXPECT_FALSE(r->add({.path = "/consola",
                             .prefix = true,
                             .handler = file_server(site_.string(), "/consola"),
                             .on_io_thread = true}));
        EXPECT_FALSE(r->add({.path = "/", .prefix = true, .handler = file_server(site_.string(), "/")}));
        router_ = r;
    }

    TempDir tmp_;
    std::filesystem::path site_;
    std::shared_ptr<Router> router_;
};

TEST_F(FileServerTest, PathsRedirectsAndListings) {
    TestServer server(router_);
    auto c = server.client();
    struct Case {
        std::string target;
        int status;
        std::string body_or_location;
        std::string type;
    };
    // Several rules are covered here. A direct index.html request redirects to "./". A directory
    // without a slash redirects to its slash form, and a file with a slash redirects to "../name",
    // each keeping the query. Listings are sorted, with & escaped in text and ? percent-encoded in
    // links. ".." is resolved against the site root, so /consola/../../etc serves site/etc. Files
    // with no extension get a type from their contents.
    const std::vector<Case> cases = {
        {"/consola/", 200, "<html>home</html>", "text/html; charset=utf-8"},
        {"/consola", 200, "<html>home</html>", "text/html; charset=utf-8"},  // the site's root
        {"/", 200, "<html>home</html>", "text/html; charset=utf-8"},
        {"/consola/index.html", 301, "./", ""},
        {"/consola/withindex/index.html?x=1", 301, "./?x=1", ""},
        {"/consola/withindex/", 200, "sub home", "text/html; charset=utf-8"},
        {"/consola/sub", 301, "sub/", ""},
        {"/consola/sub?q=1", 301, "sub/?q=1", ""},
        {"/consola/a.css/", 301, "../a.css", ""},
        {"/consola/sub/", 200,
         "<pre>\n<a href=\"a&amp;b%3F.txt\">a&amp;b?.txt</a>\n<a href=\"b.txt\">b.txt</a>\n<a href=\"c/\">c/</a>\n</pre>\n",
         "text/html; charset=utf-8"},
        {"/consola/a.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/consola/alias.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/consola/notes", 200, "plain words", "text/plain; charset=utf-8"},
        {"/consola/blob", 200, std::string("\x89PNG\x0D\x0A\x1A\x0A", 8) + "data", "image/png"},
        {"/consola/sub/a%26b%3F.txt", 200, "q", ""},
        {"/consolab.txt", 404, "404 page not found\n", "text/plain; charset=utf-8"},
        {"/consola/missing", 404, "404 page not found\n", "text/plain; charset=utf-8"},
        {"/consola/a.css/x", 404, "404 page not found\n", "text/plain; charset=utf-8"},
        // ".." never climbs above the site, written plainly or escaped.
        {"/consola/../../etc", 200, "inside", ""},
        {"/consola/%2e%2e/%2E%2E/etc", 200, "inside", ""},
        {"/consola/../secret.txt", 404, "404 page not found\n", ""},
        {"/../../secret.txt", 404, "404 page not found\n", ""},
        // Links that lead outside are refused, special files are not read.
        {"/consola/escape.txt", 404, "404 page not found\n", ""},
        {"/consola/fifo", 403, "403 Forbidden\n", "text/plain; charset=utf-8"},
        {"/consola/bad%00name", 500, "500 Internal Server Error\n", ""},
    };
    for (const auto& tc : cases) {
        const auto res = c.request("GET", tc.target);
        ASSERT_EQ(res.status, tc.status) << tc.target;
        // Redirects are checked by Location and an empty body. An empty expected type skips the
        // Content-Type check.
        if (tc.status == 301) {
            EXPECT_EQ(res.header("Location"), tc.body_or_location) << tc.target;
            EXPECT_EQ(res.body, "") << tc.target;
        } else {
            EXPECT_EQ(res.body, tc.body_or_location) << tc.target;
        }
        if (!tc.type.empty()) {
            EXPECT_EQ(res.header("Content-Type"), tc.type) << tc.target;
        }
    }
}

TEST_F(FileServerTest, UnreadableFileIsForbidden) {
    // Root ignores permission bits, so the mode-0 file would still be read.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    tmp_.write("site/locked.txt", "x");
    ::chmod((site_ / "locked.txt").c_str(), 0);
    TestServer server(router_);
    const auto res = server.get("/consola/locked.txt");
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "403 Forbidden\n");
}

TEST_F(FileServerTest, HeadersAndConditionalRequests) {
    TestServer server(router_);
    auto c = server.client();
    const auto full = c.request("GET", "/consola/digits.txt");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(full.header("Content-Length"), "10");
    const std::string last_modified = full.header("Last-Modified");
    const auto mtime = parse_http_date(last_modified);
    ASSERT_TRUE(mtime.has_value()) << last_modified;
    // One minute before the file's modification time, for conditions that must fail or pass
    // against it.
    const std::string earlier = format_http_date(*mtime - 60);

    // An exact date match gives 304 with no body headers, while Last-Modified is still sent.
    const auto not_modified = c.request("GET", "/consola/digits.txt", "If-Modified-Since: " + last_modified + "\r\n");
    EXPECT_EQ(not_modified.status, 304);
    EXPECT_FALSE(not_modified.has("Content-Type"));
    EXPECT_FALSE(not_modified.has("Content-Length"));
    EXPECT_EQ(not_modified.header("Last-Modified"), last_modified);

    // An earlier date gives 200, and an unparsable date is ignored, also 200. If-Unmodified-Since
    // before the mtime gives 412, If-None-Match * matches any existing file (304), and an If-Match
    // tag that does not match gives 412.
    EXPECT_EQ(c.request("GET", "/consola/digits.txt", "If-Modified-Since: " + earlier + "\r\n").status, 200);
    EXPECT_EQ(c.request("GET", "/consola/digits.txt", "If-Modified-Since: garbage\r\n").status, 200);
    EXPECT_EQ(c.request("GET", "/consola/digits.txt", "If-Unmodified-Since: " + earlier + "\r\n").status, 412);
    EXPECT_EQ(c.request("GET", "/consola/digits.txt", "If-None-Match: *\r\n").status, 304);
    EXPECT_EQ(c.request("GET", "/consola/digits.txt", "If-Match: \"abc\"\r\n").status, 412);
    // An hour past the file's time is also past the directory's, since both were created in SetUp,
    // so the listing answers 304.
    EXPECT_EQ(c.request("GET", "/consola/sub/", "If-Modified-Since: " + format_http_date(*mtime + 3600) + "\r\n").status,
              304);

    const auto head = c.request("HEAD", "/consola/digits.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "10");
    const auto head_empty = c.request("HEAD", "/consola/empty.txt");
    EXPECT_EQ(head_empty.header("Content-Length"), "0");
    // The same connection's next response must start cleanly, showing HEAD sent headers only.
    EXPECT_EQ(c.request("GET", "/consola/a.css").body, "body{}");  // nothing left over from HEAD
}

TEST_F(FileServerTest, ByteRanges) {
    TestServer server(router_);
    auto c = server.client();
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    const std::vector<Case> cases = {
        {"bytes=0-4", 206, "01234", "bytes 0-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
        {"bytes=5-2", 416, "invalid range\n", ""},
        {"items=0-1", 416, "invalid range\n", ""},
        {"bytes=0-9,0-9", 200, "0123456789", ""},  // more than the file: ignored
    };
    for (const auto& tc : cases) {
        const auto res = c.request("GET", "/consola/digits.txt", "Range: " + tc.range + "\r\n");
        EXPECT_EQ(res.status, tc.status) << tc.range;
        EXPECT_EQ(res.body, tc.body) << tc.range;
        EXPECT_EQ(res.header("Content-Range"), tc.content_range) << tc.range;
    }

    // This date precedes the file's, so If-Range does not match, the Range is dropped, and the
    // whole file comes back.
    const auto old_date = format_http_date(1000000000);
    const auto stale = c.request("GET", "/consola/digits.txt", "Range: bytes=0-1\r\nIf-Range: " + old_date + "\r\n");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, "0123456789");

    // Two ranges produce a multipart body. The boundary is read from Content-Type, each part
    // carries its own Content-Range and type, the body ends with the closing delimiter, and
    // Content-Length counts all of it.
    const auto multi = c.request("GET", "/consola/digits.txt", "Range: bytes=0-1,5-6\r\n");
    ASSERT_EQ(multi.status, 206);
    const std::string type = multi.header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(multi.body, "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                          "\r\n--" + b + "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n56"
                          "\r\n--" + b + "--\r\n");
    EXPECT_EQ(multi.header("Content-Length"), std::to_string(multi.body.size()));
}

TEST_F(FileServerTest, LargeFilesArriveWhole) {
    const std::string expected = big_content(300 * 1024);
    for (bool tls : {false, true}) {
        ListenerConfig config;
        if (tls) config.tls = test::test_certificate();
        TestServer server(router_, config);
        auto c = server.client();
        const auto res = c.request("GET", "/consola/big.bin");
        EXPECT_EQ(res.status, 200) << "tls " << tls;
        EXPECT_TRUE(res.body == expected) << "tls " << tls << " size " << res.body.size();
        const auto part = c.request("GET", "/consola/big.bin", "Range: bytes=100000-250000\r\n");
        // Bytes 100000 through 250000 inclusive are 150001 bytes.
        EXPECT_TRUE(part.body == expected.substr(100000, 150001)) << "tls " << tls;
    }
}

// A site directory swapped for a new one (a deployment) or removed is seen
// without a restart, after at most the second the open directory is kept.
TEST_F(FileServerTest, ReplacedSiteDirectoryIsServed) {
    TestServer server(router_);
    auto c = server.client();
    ASSERT_EQ(c.request("GET", "/consola/a.css").body, "body{}");
    // One 10-second deadline covers both waits below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms until a response has this exact status and body, and on timeout reports
    // the last response.
    auto wait_for = [&](int status, std::string_view body) {
        test::Response res;
        do {
            res = c.request("GET", "/consola/a.css");
            if (res.status == status && res.body == body) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << res.status << " " << res.body;
        return false;
    };
    // The served directory is moved away and a new one is written at the same path, so the server
    // must follow the path, not the directory it had open.
    std::filesystem::rename(site_, tmp_.path() / "old-site");
    tmp_.write("site/a.css", "new{}");
    EXPECT_TRUE(wait_for(200, "new{}"));
    // With the site gone, the same path must become 404 rather than keep serving old content.
    std::filesystem::remove_all(site_);
    EXPECT_TRUE(wait_for(404, "404 page not found\n"));
}

}  // namespace
}  // namespace talora::http
