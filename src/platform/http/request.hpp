#pragma once
// An HTTP request as handlers see it. Everything a request owns travels in
// this object; it lives until the handler returns (the connection reuses it
// for its next request), so handlers keep no references to it.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request_body.hpp"
#include "platform/http/url.hpp"

namespace talora::http {

// Memory a form parse keeps by default (Go's FormValue): 32 MiB.
inline constexpr std::uint64_t kDefaultFormMemory = 32 << 20;

class Request {
public:
    std::string method;      // as sent, e.g. "GET"
    std::string target;      // the request-target exactly as on the request line (still percent-encoded)
    std::string raw_path;    // the path part of the target, still encoded
    std::string path;        // the decoded path (escapes resolved, query excluded)
    std::string raw_query;   // the query part of the target, without "?"
    std::string host;        // the Host header (or the host of an absolute target), port included
    int version = 11;        // 10 for HTTP/1.0, 11 for HTTP/1.1
    Headers headers;
    RequestBody body;
    std::vector<std::pair<std::string, std::string>> path_vars;  // filled by the router
    std::string remote_address;  // "ip:port" of the peer
    bool tls = false;            // arrived over TLS
    bool rejected = false;       // rejection mark of the common header step
    std::any user;               // the authenticated user, set by a guard

    // A path variable of the matched route, or empty.
    std::string_view path_var(std::string_view name) const noexcept;

    // The query parameters (decoded, several values per name), parsed on first use.
    const Values& query();
    // The first value of a query parameter, or empty.
    std::string_view query_value(std::string_view name);

    // Go's ParseForm: for POST, PUT and PATCH with an
    // application/x-www-form-urlencoded body (up to 10 MiB), the body values;
    // then the query values. Body values come first for each name.
    Status parse_form();
    // Go's ParseMultipartForm: parse_form, then a multipart/form-data body
    // whose value fields are put before the others. File parts are views of
    // the body: in memory when it is, on disk (the request's temporary file)
    // for a body over the listener's memory limit or over `max_memory`.
    // Value fields may take `max_memory` + 10 MiB. Parsing twice does nothing.
    Status parse_multipart_form(std::uint64_t max_memory = kDefaultFormMemory);
    // Go's FormValue: the first value of a form field, parsing the form
    // (multipart with 32 MiB) when not yet done; parse errors are ignored.
    std::string_view form_value(std::string_view name);
    // The parsed form values (empty before a parse).
    const Values& form() const noexcept { return form_; }
    // The multipart form, or null when none was parsed.
    const MultipartForm* multipart_form() const noexcept { return multipart_ ? &*multipart_ : nullptr; }
    // The first file of a field, parsing the multipart form if needed.
    const FormFile* form_file(std::string_view field);

    // Forgets everything, for the connection's next request.
    void reset() noexcept;

private:
    std::optional<Values> query_;
    Values form_;
    bool form_parsed_ = false;
    std::optional<MultipartForm> multipart_;
};

}  // namespace talora::http
