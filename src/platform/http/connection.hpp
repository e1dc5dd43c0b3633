#pragma once
// Serving one accepted connection. Internal to the listeners.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "platform/error.hpp"
#include "platform/http/router.hpp"

namespace talora::http::detail {

struct ServerSettings {
    std::shared_ptr<const Router> router;
    std::chrono::steady_clock::duration read_timeout{};   // zero: none
    std::chrono::steady_clock::duration write_timeout{};  // zero: none
    std::uint64_t max_body = 0;
    std::size_t memory_body = 0;
    std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
};

// TLS settings from PEM files, TLS 1.3 at least.
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const std::string& cert_file,
                                                                    const std::string& key_file);

// Serves the connection until it closes, on the I/O thread of its socket.
void serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServerSettings> settings);

}  // namespace talora::http::detail
