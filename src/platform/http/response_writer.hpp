#pragma once
// The answer to a request, with the rules of Go's http.ResponseWriter:
//  - headers can be set until the status is written; later changes are ignored;
//  - the first status written wins, later ones are ignored;
//  - writing a body without a status sends 200; an answer with neither is
//    200 with Content-Length 0;
//  - without a Content-Type, a non-empty body is sniffed (detect_content_type);
//  - header names go out in canonical form, in the order they were set, then
//    Date and Content-Length (the body is buffered, so its length is known).
// Bodies of HEAD requests and of 1xx, 204 and 304 answers are not sent.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/file_handle.hpp"
#include "platform/http/headers.hpp"

namespace talora::http {

struct TakenConnection;

namespace detail {
class ResponseParts;
class ConnectionOwner;
}  // namespace detail

class ResponseWriter {
public:
    void set_header(std::string_view name, std::string_view value);
    void add_header(std::string_view name, std::string_view value);
    void del_header(std::string_view name);
    std::string_view get_header(std::string_view name) const noexcept { return headers_.get(name); }
    const Headers& headers() const noexcept { return headers_; }

    // A status outside 100-999 is ignored.
    void write_header(int status);
    void write(std::string_view bytes);
    // Appends `length` bytes of an open file from `offset` to the body; they
    // are streamed from the file when the answer is sent.
    void send_file(std::shared_ptr<const FileHandle> file, std::uint64_t offset, std::uint64_t length);

    // The status written so far, 0 before any.
    int status() const noexcept { return status_; }
    bool header_written() const noexcept { return status_ != 0; }
    // Body bytes written so far.
    std::uint64_t body_size() const noexcept { return body_size_; }

    // Takes the connection away from the HTTP server, for a protocol of its
    // own (WebSocket): returns the stream and the request bytes read so far;
    // nothing is answered for this request and the server forgets the
    // connection. Null when an answer was already started or the connection
    // was taken already. The taker then owns the stream and may run blocking
    // sessions on threads of its own.
    std::unique_ptr<TakenConnection> take_over();
    bool taken_over() const noexcept { return taken_over_; }

    // Forgets everything, for the connection's next request.
    void reset() noexcept;

private:
    friend class detail::ResponseParts;

    // A piece of the body: bytes of body_ (file null) or of an open file.
    struct Segment {
        std::shared_ptr<const FileHandle> file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    void start_body();

    int status_ = 0;
    Headers headers_;
    std::string body_;
    std::vector<Segment> segments_;  // empty while the body is just body_
    std::uint64_t body_size_ = 0;
    bool taken_over_ = false;
    detail::ConnectionOwner* owner_ = nullptr;
};

// Go's http.Error: Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", no Content-Length, the status, and the
// message with a line feed.
void write_error(ResponseWriter& w, int status, std::string_view message);

// Go's http.NotFound: 404 "404 page not found\n".
void write_not_found(ResponseWriter& w);

}  // namespace talora::http
