/*
 * Tests Router through a live TestServer. Routes are added in a chosen order, and raw requests
 * then show which handler answers, which path variables it gets, and what is sent when nothing
 * matches. echo builds handlers that write their name followed by each path variable, so a body
 * like crud|id=abc names both the route and its captures. Further tests cover the two PathPolicy
 * modes and the templates add refuses.
 */
#include "platform/http/router.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace talora::http {
namespace {

using test::TestServer;

// A handler that answers with its name and the path variables it received.
Handler echo(std::string name) {
    // name is captured by value, so the handler keeps it after echo returns. Variables are
    // appended in path_vars iteration order, each as |key=value.
    return [name](ResponseWriter& w, Request& r) {
        std::string out = name;
        for (const auto& [k, v] : r.path_vars) out += "|" + k + "=" + v;
        w.write(out);
    };
}

// Routes shaped like the main router: API routes, host sites, static sites.
std::shared_ptr<Router> main_like_router() {
    // Registration order is match order. That is why the API routes are added before the host
    // sites, and the catch-all "/" routes come last.
    auto r = std::make_shared<Router>();
    EXPECT_FALSE(r->add({.path = "/v1/api/crud:{id}", .methods = {"GET"}, .handler = echo("crud")}));
    EXPECT_FALSE(r->add({.path = "/v1/api/crud:{id}", .methods = {"DELETE"}, .handler = echo("crud-delete")}));
    EXPECT_FALSE(r->add({.path = "/v1/api/sendrequestget/{url:.+}", .methods = {"GET"}, .handler = echo("url")}));
    EXPECT_FALSE(r->add({.path = "/v1/api/genqr/{id}/{ruta}", .methods = {"GET"}, .handler = echo("genqr")}));
    EXPECT_FALSE(r->add({.path = "/v1/api/n/{n:[0-9]+}", .methods = {"GET"}, .handler = echo("number")}));
    // /dup is registered twice and add accepts both, but only the first is expected to answer.
    EXPECT_FALSE(r->add({.path = "/dup", .handler = echo("first")}));
    EXPECT_FALSE(r->add({.path = "/dup", .handler = echo("second")}));
    // With prefix = true the path only has to start with this text, with no segment boundary, so
    // /consolas/a matches too.
    EXPECT_FALSE(r->add({.path = "/consola", .prefix = true, .handler = echo("consola")}));
    EXPECT_FALSE(r->add({.host = "site.example", .path = "/", .prefix = true, .handler = echo("site")}));
    EXPECT_FALSE(r->add({.host = "pinned.example:8080", .path = "/", .prefix = true, .handler = echo("pinned")}));
    // A variable in a host template captures that label of the Host name, here as sub.
    EXPECT_FALSE(r->add({.host = "{sub}.vars.example", .path = "/v", .handler = echo("vars")}));
    // This catch-all takes every path, but only for GET and POST. Root below has no method list
    // but matches only "/". So PUT /anything matches a path with the wrong method and gets 405,
    // while TRACE / reaches root.
    EXPECT_FALSE(r->add({.path = "/", .prefix = true, .methods = {"GET", "POST"}, .handler = echo("www")}));
    EXPECT_FALSE(r->add({.path = "/", .handler = echo("root")}));
    return r;
}

TEST(Router, MatchesInRegistrationOrder) {
    TestServer server(main_like_router());
    auto c = server.client();
    struct Case {
        std::string method, target, host, status_and_body;
    };
    const std::vector<Case> cases = {
        {"GET", "/v1/api/crud:abc", "x", "200 crud|id=abc"},
        // Variables follow literal text inside a segment and see the decoded path.
        {"GET", "/v1/api/crud:a%20b", "x", "200 crud|id=a b"},
        {"DELETE", "/v1/api/crud:abc", "x", "200 crud-delete|id=abc"},
        // A decoded slash ends a default variable: the file site gets it.
        {"GET", "/v1/api/crud:a%2Fb", "x", "200 www"},
        // Regular expressions span slashes; the query is no part of the path.
        {"GET", "/v1/api/sendrequestget/http://h/p/q?z=1", "x", "200 url|url=http://h/p/q"},
        {"GET", "/v1/api/genqr/7/ab", "x", "200 genqr|id=7|ruta=ab"},
        {"GET", "/v1/api/n/42", "x", "200 number|n=42"},
        {"GET", "/v1/api/n/4x", "x", "200 www"},
        {"GET", "/dup", "x", "200 first"},
        // A method mismatch goes on to later routes, which may still win.
        {"POST", "/v1/api/crud:abc", "x", "200 www"},
        {"PUT", "/v1/api/crud:abc", "x", "405 "},
        {"PUT", "/anything", "x", "405 "},
        {"TRACE", "/", "x", "200 root"},
        // A prefix is plain text.
        {"GET", "/consolas/a", "x", "200 consola"},
        {"PUT", "/consola", "x", "200 consola"},
        // Hosts: the port is ignored unless the template names one.
        {"GET", "/a.css", "site.example:9443", "200 site"},
        {"GET", "/a.css", "site.example", "200 site"},
        {"GET", "/a.css", "other.example", "200 www"},
        {"GET", "/a.css", "pinned.example:8080", "200 pinned"},
        {"GET", "/a.css", "pinned.example:8081", "200 www"},
        {"GET", "/v", "abc.vars.example:1", "200 vars|sub=abc"},
        // API routes come before host sites.
        {"GET", "/v1/api/crud:k", "site.example", "200 crud|id=k"},
    };
    for (const auto& tc : cases) {
        // Requests are sent raw so each case can choose its Host header, including ports and names
        // unrelated to the server.
        c.send(tc.method + " " + tc.target + " HTTP/1.1\r\nHost: " + tc.host + "\r\n\r\n");
        const auto res = c.read();
        // Status and body are joined, so a 405 with an empty body compares as "405 ".
        EXPECT_EQ(std::to_string(res.status) + " " + res.body, tc.status_and_body) << tc.method << " " << tc.target;
    }
}

TEST(Router, NotFoundAndMethodNotAllowedAnswers) {
    auto r = std::make_shared<Router>();
    ASSERT_FALSE(r->add({.path = "/only-get", .methods = {"GET"}, .handler = echo("g")}));
    TestServer server(r);
    auto c = server.client();

    // A path no route matches gets 404 with a plain-text body and nosniff. A path that matches
    // only with another method gets an empty 405.
    const auto missing = c.request("GET", "/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(missing.header("X-Content-Type-Options"), "nosniff");

    const auto wrong_method = c.request("POST", "/only-get");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.body, "");
    EXPECT_EQ(wrong_method.header("Content-Length"), "0");
}

TEST(Router, CleanPathModeRedirectsNonCanonicalPaths) {
    // In redirect_to_clean mode, a non-canonical path is answered with a 301 to its cleaned form
    // instead of being routed.
    auto r = std::make_shared<Router>(PathPolicy::redirect_to_clean);
    ASSERT_FALSE(r->add({.path = "/ws", .handler = echo("ws")}));
    TestServer server(r);
    auto c = server.client();
    struct Case {
        std::string target;
        std::string location;
    };
    // Cleaning collapses repeated slashes, resolves . and .., keeps a trailing slash and the
    // query, and leaves percent escapes as sent. For example, /a/./b/../c/ becomes /a/c/.
    const std::vector<Case> cases = {
        {"//ws", "/ws"},
        {"/a/./b/../c/", "/a/c/"},
        {"/x/..", "/"},
        {"//ws?access_token=t&id=1", "/ws?access_token=t&id=1"},
        {"/a%20b//c", "/a%20b/c"},
    };
    for (const auto& tc : cases) {
        const auto res = c.request("GET", tc.target);
        EXPECT_EQ(res.status, 301) << tc.target;
        EXPECT_EQ(res.header("Location"), tc.location) << tc.target;
        EXPECT_EQ(res.body, "") << tc.target;
    }
    EXPECT_EQ(c.request("GET", "/ws").body, "ws");
    // "/" is already clean, so it is routed rather than redirected, and no route matches it.
    EXPECT_EQ(c.request("GET", "/").status, 404);
}

TEST(Router, MainModeUsesPathsAsReceived) {
    // The default policy routes the path exactly as received, so //ws matches only a template
    // written with the double slash.
    auto r = std::make_shared<Router>();
    ASSERT_FALSE(r->add({.path = "//ws", .handler = echo("double")}));
    TestServer server(r);
    auto c = server.client();
    EXPECT_EQ(c.request("GET", "//ws").body, "double");
    EXPECT_EQ(c.request("GET", "/ws").status, 404);
}

TEST(Router, RejectsMalformedTemplates) {
    // add returns a true value, an error, for each template it refuses. A pattern inside braces
    // may use non-capturing groups and braces of its own, but not a capturing group.
    Router r;
    EXPECT_TRUE(r.add({.path = "/a/{id", .handler = echo("x")}));
    EXPECT_TRUE(r.add({.path = "/a/{}", .handler = echo("x")}));
    EXPECT_TRUE(r.add({.path = "/a/{id:(x|y)}", .handler = echo("x")}));  // capturing group
    EXPECT_TRUE(r.add({.path = "/a/{id:[}", .handler = echo("x")}));
    EXPECT_FALSE(r.add({.path = "/a/{id:(?:x|y)}", .handler = echo("x")}));
    EXPECT_FALSE(r.add({.path = "/a/{id:[0-9]{2}}", .handler = echo("x")}));  // nested braces
}

}  // namespace
}  // namespace talora::http
