/*
 * Runs a TestServer over a router whose handlers call the ResponseWriter in particular orders,
 * then checks the response a client actually receives. Together the tests pin down the writer's
 * rules. The first status wins and a bare write implies 200. Headers set after the status are
 * dropped. Header names are canonicalised and kept in the order first set. Date and Content-Length
 * are appended, and bodies are sniffed for a type. 204 and 304 suppress body headers, HEAD gets
 * headers only, and a throwing handler becomes a 500 that closes the connection.
 */
#include "platform/http/response_writer.hpp"

#include <gtest/gtest.h>

#include "platform/http/http_date.hpp"
#include "platform/http/router.hpp"
#include "test_support.hpp"

namespace talora::http {
namespace {

using test::TestServer;

// One server whose routes each exercise one rule of the writer.
std::shared_ptr<Router> writer_router() {
    auto r = std::make_shared<Router>();
    // Each route must be accepted, that is, add must return a false value. The lambda captures r
    // by reference, so it is only valid while writer_router runs.
    auto add = [&](std::string path, Handler h) { EXPECT_FALSE(r->add({.path = std::move(path), .handler = std::move(h)})); };
    // The 404 comes before the body write and the 500 after it, and both are expected to lose to
    // 201.
    add("/first-status-wins", [](ResponseWriter& w, Request&) {
        w.write_header(201);
        w.write_header(404);
        w.write("created");
        w.write_header(500);
    });
    add("/implicit-200", [](ResponseWriter& w, Request&) { w.write("hello"); });
    add("/empty", [](ResponseWriter&, Request&) {});
    // X-Early is set once before the first write. The later X-Early and X-Late come after that
    // write has fixed the status, so the client should see X-Early: 1 and no X-Late.
    add("/late-header", [](ResponseWriter& w, Request&) {
        w.set_header("X-Early", "1");
        w.write("a");
        w.set_header("X-Late", "1");
        w.set_header("X-Early", "2");
        w.write("b");
    });
    // Each call here feeds one expectation in CanonicalNamesInTheOrderSet: mixed-case names, a
    // repeated add, a replaced value, a deleted name and a value containing CR LF.
    add("/order", [](ResponseWriter& w, Request&) {
        w.set_header("content-security-policy", "default-src 'self'");
        w.set_header("x-xss-protection", "1; mode=block");
        w.set_header("ACCESS-CONTROL-ALLOW-ORIGIN", "*");
        w.add_header("x-multi", "1");
        w.add_header("X-Multi", "2");
        w.set_header("Content-Type", "application/json");  // replaced below, keeps its place
        w.set_header("content-type", "application/json; charset=utf-8");
        w.set_header("X-Removed", "x");
        w.del_header("x-removed");
        w.set_header("X-Split", "a\r\nInjected: yes");
        w.write("{}");
    });
    // The length 13 covers the eight leading signature bytes plus the five of " rest". The sniffer
    // table maps those leading bytes to image/png.
    add("/png", [](ResponseWriter& w, Request&) { w.write(std::string_view("\x89PNG\x0D\x0A\x1A\x0A rest", 13)); });
    // Content-Type is set before the 204, and the write after it is expected to be dropped,
    // leaving an empty body.
    add("/no-content", [](ResponseWriter& w, Request&) {
        w.set_header("Content-Type", "text/plain");
        w.write_header(204);
        w.write("ignored");
    });
    // Content-Type and Last-Modified are both set, but for 304 only Last-Modified is expected to
    // reach the client.
    add("/not-modified", [](ResponseWriter& w, Request&) {
        w.set_header("Content-Type", "text/plain");
        w.set_header("Last-Modified", "x");
        w.write_header(304);
    });
    // The test expects a 500 with the server's own body, so the earlier write must still be unsent
    // when the exception escapes.
    add("/throws", [](ResponseWriter& w, Request&) {
        w.write("partial");
        throw std::runtime_error("boom");
    });
    // 599 has no standard reason phrase, so the status line is expected to read "status code 599".
    add("/custom-status", [](ResponseWriter& w, Request&) { w.write_header(599); });
    return r;
}

// A single client runs all cases in turn, so each answer must also leave the connection usable for
// the next request.
TEST(ResponseWriter, StatusRules) {
    TestServer server(writer_router());
    auto c = server.client();
    struct Case {
        std::string target;
        std::string status_line;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/first-status-wins", "HTTP/1.1 201 Created", "created"},
        {"/implicit-200", "HTTP/1.1 200 OK", "hello"},
        {"/empty", "HTTP/1.1 200 OK", ""},
        {"/no-content", "HTTP/1.1 204 No Content", ""},
        {"/not-modified", "HTTP/1.1 304 Not Modified", ""},
        {"/custom-status", "HTTP/1.1 599 status code 599", ""},
    };
    for (const auto& tc : cases) {
        const auto res = c.request("GET", tc.target);
        EXPECT_EQ(res.status_line, tc.status_line) << tc.target;
        EXPECT_EQ(res.body, tc.body) << tc.target;
    }
}

TEST(ResponseWriter, AutomaticHeaders) {
    TestServer server(writer_router());
    auto c = server.client();

    const auto hello = c.request("GET", "/implicit-200");
    // names() lists headers in wire order: the sniffed Content-Type comes first, then Date and
    // Content-Length follow all handler headers.
    EXPECT_EQ(hello.names(), (std::vector<std::string>{"Content-Type", "Date", "Content-Length"}));
    EXPECT_EQ(hello.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(hello.header("Content-Length"), "5");
    EXPECT_TRUE(parse_http_date(hello.header("Date")).has_value()) << hello.header("Date");

    const auto empty = c.request("GET", "/empty");
    // With nothing written, no Content-Type is added, but Content-Length: 0 still is.
    EXPECT_EQ(empty.names(), (std::vector<std::string>{"Date", "Content-Length"}));
    EXPECT_EQ(empty.header("Content-Length"), "0");

    EXPECT_EQ(c.request("GET", "/png").header("Content-Type"), "image/png");

    const auto no_content = c.request("GET", "/no-content");
    // For 204 the handler's Content-Type is kept while Content-Length is left out.
    EXPECT_FALSE(no_content.has("Content-Length"));
    EXPECT_EQ(no_content.header("Content-Type"), "text/plain");

    const auto not_modified = c.request("GET", "/not-modified");
    // For 304 both body headers are absent even though the handler set Content-Type, while
    // Last-Modified passes through.
    EXPECT_FALSE(not_modified.has("Content-Type"));
    EXPECT_FALSE(not_modified.has("Content-Length"));
    EXPECT_EQ(not_modified.header("Last-Modified"), "x");
}

TEST(ResponseWriter, HeadersAreFrozenOnceTheStatusIsWritten) {
    TestServer server(writer_router());
    const auto res = server.get("/late-header");
    EXPECT_EQ(res.body, "ab");
    EXPECT_EQ(res.header("X-Early"), "1");
    EXPECT_FALSE(res.has("X-Late"));
}

TEST(ResponseWriter, CanonicalNamesInTheOrderSet) {
    TestServer server(writer_router());
    const auto res = server.get("/order");
    // Date and Content-Length come last. The replaced Content-Type keeps the slot of its first
    // set, and X-Removed leaves no entry.
    EXPECT_EQ(res.names(), (std::vector<std::string>{"Content-Security-Policy", "X-Xss-Protection",
                                                     "Access-Control-Allow-Origin", "X-Multi", "X-Multi",
                                                     "Content-Type", "X-Split", "Date", "Content-Length"}));
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
    // A line break in a value cannot add a header.
    EXPECT_EQ(res.header("X-Split"), "a  Injected: yes");
    EXPECT_FALSE(res.has("Injected"));
}

TEST(ResponseWriter, HeadRequestsGetHeadersOnly) {
    TestServer server(writer_router());
    auto c = server.client();
    const auto head = c.request("HEAD", "/implicit-200");
    EXPECT_EQ(head.status, 200);
    // Content-Length still reports the 5 bytes the handler wrote, even though none of them are
    // sent.
    EXPECT_EQ(head.header("Content-Length"), "5");
    EXPECT_EQ(head.header("Content-Type"), "text/plain; charset=utf-8");
    // Nothing of the body may precede the next answer on the connection.
    EXPECT_EQ(c.request("GET", "/first-status-wins").body, "created");
}

TEST(ResponseWriter, HandlerThatThrowsGets500) {
    TestServer server(writer_router());
    auto c = server.client();
    // The handler wrote "partial" before throwing. The expected body and Connection: close show
    // that the partial output is discarded and the connection is marked to close.
    const auto res = c.request("GET", "/throws");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "500 Internal Server Error\n");
    EXPECT_EQ(res.header("Connection"), "close");
}

}  // namespace
}  // namespace talora::http
