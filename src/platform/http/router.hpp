#pragma once
// Request routing with path templates, host templates, path prefixes and
// method lists, tried in registration order.
//
// Templates are literal text with variables: "{name}" matches one or more
// characters other than "/" (other than "." in a host template), and
// "{name:regex}" matches an RE2 expression, which may span slashes
// ("{url:.+}"); a variable may follow literal text inside a segment
// ("/v1/api/crud:{id}"). Expressions may use only non-capturing groups.
// Paths are matched against the decoded request path; a prefix matches any
// path that begins with it as text. A host template is matched against the
// request's Host; when it names no port, the request's port is ignored.
//
// The first route whose host, path and methods all match wins. A route whose
// host and path match but not its methods is remembered: when nothing
// matches, the answer is 405 with an empty body if such a route was seen,
// else 404 "404 page not found".
//
// A router is built completely before the listeners start and only read
// afterwards, so matching takes no lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace talora::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

struct Route {
    std::string host{};                  // host template; empty matches any host
    std::string path{};                  // path template, or the prefix when `prefix` is set
    bool prefix = false;
    std::vector<std::string> methods{};  // empty matches any method
    Handler handler{};
    // Run the handler on the I/O thread instead of the worker pool. Only for
    // handlers that never wait on anything slower than the local disk (the
    // file server): it saves two thread switches per request.
    bool on_io_thread = false;
};

// What to do with a non-canonical path (double slashes, "." or "..").
enum class PathPolicy {
    as_received,        // match it as it is
    redirect_to_clean,  // answer 301 with the cleaned path in Location
};

class Router {
public:
    explicit Router(PathPolicy policy = PathPolicy::as_received);
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Adds a route after those already there; an error for a malformed
    // template or expression (the route is then not added).
    Status add(Route route);

    // The handler chosen for a request, with the path variables stored in the
    // request. Never null: the 404, 405 and 301 answers are handlers too.
    struct Choice {
        const Handler* handler;
        bool on_io_thread;
    };
    Choice choose(Request& request) const;

    // choose() and run the handler.
    void serve(ResponseWriter& w, Request& request) const;

private:
    struct Compiled;
    PathPolicy policy_;
    std::vector<std::unique_ptr<Compiled>> routes_;
};

}  // namespace talora::http
