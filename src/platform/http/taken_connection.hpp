#pragma once
// A connection taken from the HTTP server by ResponseWriter::take_over, for
// protocols such as WebSocket:
//
//   auto taken = w.take_over();
//   if (!taken) return;
//   // e.g. boost::beast::websocket::stream<TakenConnection::TlsStream> ws(std::move(std::get<1>(taken->stream)));
//   //      ws.accept(taken->request);
//
// The stream belongs to one of the server's I/O threads (its executor, a
// single-threaded context); no time-outs apply any more. Blocking calls from
// one other thread at a time are fine. To read on one thread and write on
// another at the same time (a TLS stream has one state for both ways), start
// each operation on the executor and wait for it there, e.g.
//   std::promise<std::size_t> done;
//   boost::asio::post(ws.get_executor(), [&] { ws.async_write(buf, [&](auto ec, auto n) { ... done.set_value(n); }); });
//   done.get_future().get();
// so both run on the stream's own thread; Beast allows one read and one
// write in flight together.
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
