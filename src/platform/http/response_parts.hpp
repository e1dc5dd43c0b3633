#pragma once
// The server's side of a ResponseWriter: attaching it to a connection and
// turning it into bytes on the wire. Not for handlers.
#include <memory>
#include <string>
#include <vector>

#include "platform/http/response_writer.hpp"

namespace talora::http::detail {

// The connection a writer belongs to, which can hand itself over.
class ConnectionOwner {
public:
    virtual std::unique_ptr<TakenConnection> take_connection() = 0;

protected:
    ~ConnectionOwner() = default;
};

// What finishing an answer needs to know of its request.
struct RequestFacts {
    bool head = false;
    int version = 11;
    bool keep_alive = true;  // what the client asked for (and the server allows)
};

class ResponseParts {
public:
    using Segment = ResponseWriter::Segment;

    static void attach(ResponseWriter& w, ConnectionOwner* owner) noexcept { w.owner_ = owner; }

    // Completes the answer: status, automatic headers, the status line and
    // header block into `head`; drops the body where none may be sent.
    // Returns whether the connection may stay open afterwards.
    static bool finish(ResponseWriter& w, const RequestFacts& facts, std::string& head);

    static const std::string& body(const ResponseWriter& w) noexcept { return w.body_; }
    // Empty when the body is just body().
    static const std::vector<Segment>& segments(const ResponseWriter& w) noexcept { return w.segments_; }
};

}  // namespace talora::http::detail
