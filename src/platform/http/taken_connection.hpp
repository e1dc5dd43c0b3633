#pragma once
// A connection taken from the HTTP server by ResponseWriter::take_over, for
// protocols such as WebSocket:
//
//   auto taken = w.take_over();
//   if (!taken) return;
//   // e.g. boost::beast::websocket::stream<TakenConnection::TlsStream> ws(std::move(std::get<1>(taken->stream)));
//   //      ws.accept(taken->request);
//
// The streams run on the server's I/O threads (their executor); blocking
// calls from any other thread are fine as long as one operation of a kind
// runs at a time. No time-outs apply any more.
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace talora::http {

struct TakenConnection {
    using PlainStream = boost::asio::ip::tcp::socket;
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    std::variant<PlainStream, TlsStream> stream;
    // Keeps the TLS settings alive as long as the stream (null for plain).
    std::shared_ptr<boost::asio::ssl::context> tls_context;
    // The request line and headers as received, for a WebSocket handshake.
    boost::beast::http::request<boost::beast::http::empty_body> request;
    // Bytes the client sent after the request, not yet consumed.
    std::string pending;
};

}  // namespace talora::http
