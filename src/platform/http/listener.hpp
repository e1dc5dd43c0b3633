#pragma once
// HTTP/1.1 listeners, plain or TLS, on the process-wide I/O threads.
//
// A listener accepts connections on its address and serves each with its
// router: requests of one connection are read, handled and answered in order
// (keep-alive and pipelining), handlers run on the worker pool (see
// runtime.hpp) unless their route runs them on the I/O thread.
//
// Limits: the request line and headers may take up to 1 MiB (431 beyond);
// a body may take up to `max_body_bytes` (413 beyond, 1 GiB by default);
// bodies over `memory_body_bytes` (4 MiB by default) go to an unnamed
// temporary file instead of memory.
//
// Time-outs behave like Go's http.Server: the read time-out covers reading a
// whole request (the TLS handshake and the wait for the next request on a
// kept-alive connection included); the write time-out runs from the end of
// the request header to the end of the answer (the handler's time included).
// Zero means none.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/http/router.hpp"

namespace talora::http {

struct TlsFiles {
    std::string cert_file{};  // PEM certificate chain
    std::string key_file{};   // PEM private key
};

struct ListenerConfig {
    // ":" + port binds every local address (IPv4 and IPv6); an empty port
    // (":" alone) an ephemeral one. "host:port" binds one address.
    std::string address{};
    std::optional<TlsFiles> tls{};  // TLS 1.3 at least
    std::chrono::seconds read_timeout{0};
    std::chrono::seconds write_timeout{0};
    std::shared_ptr<const Router> router{};
    std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
    std::size_t memory_body_bytes = std::size_t{4} << 20;
};

class Listener {
public:
    explicit Listener(ListenerConfig config);
    // Stops accepting and waits for that (so not from a handler);
    // connections already open finish on their own.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Loads the TLS files, binds and starts accepting in the background;
    // errors (bad address, port in use, certificate or key unreadable or
    // invalid) come back here. A background listener is one whose caller
    // ignores this error.
    Status start();
    // start(), then blocks until the listener fails (the error) or stop() is
    // called (no error).
    Status serve();
    void stop();

    // The bound port (the ephemeral one included); 0 before start().
    std::uint16_t port() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talora::http
