/*
 * Compiles route templates into matchers and picks a handler for each request. compile turns a
 * template into a Pattern. Text without variables stays a literal. Otherwise the braces become RE2
 * capture groups between quoted text, and the text before the first variable serves as a cheap
 * first check. Router::add compiles a route's host and path templates and appends it, and choose
 * walks the routes in order, filling request.path_vars from host and path groups. Redirects, 404
 * and 405 come from fixed handlers that always run on the I/O thread.
 */
#include "platform/http/router.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "platform/http/url.hpp"

namespace talora::http {

namespace {

// One template, compiled. Without variables it is compared as text.
struct Pattern {
    std::string literal;  // the whole template (no variables) or the text before the first variable
    bool prefix = false;
    std::vector<std::string> names;
    std::unique_ptr<RE2> re;  // only with variables

    bool empty() const { return literal.empty() && !re; }

    // Appends the variables to `vars` on a match.
    bool match(std::string_view text, std::vector<std::pair<std::string, std::string>>& vars) const {
        // Without variables, the template is compared as plain text: equal, or a leading match for
        // a prefix route.
        if (!re) return prefix ? text.starts_with(literal) : text == literal;
        if (!text.starts_with(literal)) return false;
        const std::size_t n = names.size();
        // Templates rarely hold more than a few variables: no allocation then.
        std::array<re2::StringPiece, 9> small;
        std::vector<re2::StringPiece> large;
        re2::StringPiece* groups = small.data();
        if (n + 1 > small.size()) {
            large.resize(n + 1);
            groups = large.data();
        }
        // A prefix route's expression must match only at the start; other routes must match the
        // whole text.
        const auto anchor = prefix ? RE2::ANCHOR_START : RE2::ANCHOR_BOTH;
        if (!re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), anchor, groups,
                       static_cast<int>(n + 1))) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Groups come in template order, so group i+1 belongs to names[i].
            vars.emplace_back(names[i], std::string(groups[i + 1].data(), groups[i + 1].size()));
        }
        return true;
    }
};

Result<Pattern> compile(std::string_view tpl, std::string_view default_pattern, bool prefix) {
    Pattern out;
    out.prefix = prefix;
    // Variables are the outermost balanced braces.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    int level = 0;
    std::size_t open = 0;
    // Nested braces stay inside their variable. For example, "{id:[0-9]{3}}" goes to levels 1, 2,
    // 1, 0 and gives one span whose expression is "[0-9]{3}".
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] == '{') {
            if (++level == 1) open = i;
        } else if (tpl[i] == '}') {
            if (--level == 0) {
                spans.emplace_back(open, i + 1);
            } else if (level < 0) {
                return fail("unbalanced braces in \"" + std::string(tpl) + "\"");
            }
        }
    }
    if (level != 0) return fail("unbalanced braces in \"" + std::string(tpl) + "\"");
    if (spans.empty()) {
        out.literal = tpl;
        return out;
    }
    std::string regex;
    std::size_t end = 0;
    for (auto [b, e] : spans) {
        // Literal text between variables is quoted, so characters such as "." match only
        // themselves.
        regex += RE2::QuoteMeta(re2::StringPiece(tpl.data() + end, b - end));
        const std::string_view inner = tpl.substr(b + 1, e - b - 2);
        const auto colon = inner.find(':');
        const std::string_view name = inner.substr(0, colon);
        // The name is everything before the first colon. For example, "/users/{id}" becomes
        // "/users/([^/]+)" with the name "id" and the literal "/users/".
        const std::string_view pattern = colon == std::string_view::npos ? default_pattern : inner.substr(colon + 1);
        if (name.empty() || pattern.empty()) {
            return fail("missing name or pattern in \"" + std::string(tpl.substr(b, e - b)) + "\"");
        }
        regex += '(';
        regex += pattern;
        regex += ')';
        out.names.emplace_back(name);
        end = e;
    }
    regex += RE2::QuoteMeta(re2::StringPiece(tpl.data() + end, tpl.size() - end));
    // The text before the first variable is checked with starts_with before the expression runs.
    out.literal = tpl.substr(0, spans.front().first);
    RE2::Options options;
    options.set_log_errors(false);
    // Paths are bytes: an escape such as %FF must still match "." and "[^/]".
    options.set_encoding(RE2::Options::EncodingLatin1);
    out.re = std::make_unique<RE2>(regex, options);
    if (!out.re->ok()) return fail("bad expression in \"" + std::string(tpl) + "\": " + out.re->error());
    // Each variable adds exactly one group, so any extra group must come from a capturing group
    // inside an expression; that would shift which group feeds which name.
    if (out.re->NumberOfCapturingGroups() != static_cast<int>(out.names.size())) {
        return fail("route \"" + std::string(tpl) + "\" has capturing groups; use (?:...) instead");
    }
    return out;
}

// The host without its port ("[::1]:80" -> "[::1]", "h:80" -> "h").
std::string_view host_without_port(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// Go's cleanPath of ServeMux and gorilla/mux: rooted, cleaned, trailing slash kept.
std::string canonical_path(std::string_view p) {
    // The path is rooted, then cleaned. A trailing slash on the input is put back unless the
    // result is "/".
    if (p.empty()) return "/";
    std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
    std::string clean = clean_path(rooted);
    if (rooted.back() == '/' && clean != "/") clean += '/';
    return clean;
}

const Handler kNotFound = [](ResponseWriter& w, Request&) { write_not_found(w); };

const Handler kMethodNotAllowed = [](ResponseWriter& w, Request&) { w.write_header(405); };

const Handler kRedirectToClean = [](ResponseWriter& w, Request& r) {
    // The redirect keeps the raw query unchanged and escapes only the cleaned path.
    std::string location = escape_path(canonical_path(r.path));
    if (!r.raw_query.empty()) {
        location += '?';
        location += r.raw_query;
    }
    w.set_header("Location", location);
    w.write_header(301);
};

}  // namespace

struct Router::Compiled {
    Pattern host;
    bool host_ignores_port = true;
    Pattern path;
    std::vector<std::string> methods;
    Handler handler;
    bool on_io_thread = false;
};

Router::Router(PathPolicy policy) : policy_(policy) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Status Router::add(Route route) {
    auto compiled = std::make_unique<Compiled>();
    if (!route.host.empty()) {
        // In hosts, a variable stops at dots by default; in paths, it stops at slashes.
        auto host = compile(route.host, "[^.]+", false);
        if (!host) return host.error();
        compiled->host = std::move(*host);
        // Any colon anywhere in the host template makes the port part of the match.
        compiled->host_ignores_port = route.host.find(':') == std::string::npos;
    }
    auto path = compile(route.path, "[^/]+", route.prefix);
    if (!path) return path.error();
    compiled->path = std::move(*path);
    // Methods are upper-cased once here, so matching compares request.method against them exactly.
    for (auto& m : route.methods) {
        std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    compiled->methods = std::move(route.methods);
    compiled->handler = std::move(route.handler);
    compiled->on_io_thread = route.on_io_thread;
    routes_.push_back(std::move(compiled));
    return std::nullopt;
}

Router::Choice Router::choose(Request& request) const {
    // Under redirect_to_clean, a non-canonical path is answered with the redirect before any route
    // is tried.
    if (policy_ == PathPolicy::redirect_to_clean && canonical_path(request.path) != request.path) {
        return {&kRedirectToClean, true};
    }
    bool method_mismatch = false;
    auto& vars = request.path_vars;
    for (const auto& route : routes_) {
        // A host match may have added variables for a route whose path then fails, so vars restart
        // for each route.
        vars.clear();
        if (!route->host.empty()) {
            const std::string_view host =
                route->host_ignores_port ? host_without_port(request.host) : std::string_view(request.host);
            if (!route->host.match(host, vars)) continue;
        }
        if (!route->path.match(request.path, vars)) continue;
        if (!route->methods.empty() &&
            std::find(route->methods.begin(), route->methods.end(), request.method) == route->methods.end()) {
            // The host and path matched, so a later 404 becomes a 405 instead.
            method_mismatch = true;
            continue;
        }
        return {&route->handler, route->on_io_thread};
    }
    // Leaves no variables behind for the 404 or 405 answer.
    vars.clear();
    return {method_mismatch ? &kMethodNotAllowed : &kNotFound, true};
}

void Router::serve(ResponseWriter& w, Request& request) const { (*choose(request).handler)(w, request); }

}  // namespace talora::http
