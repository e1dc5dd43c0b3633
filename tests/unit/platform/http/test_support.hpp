#pragma once
// Helpers for the HTTP tests: a temporary directory, a self-signed
// certificate, a listener on 127.0.0.1 and a raw HTTP/1.1 client (plain or
// TLS) that shows exactly what the server sent.
#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/listener.hpp"

namespace talora::http::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Writes a file (creating directories) and returns its path.
    std::filesystem::path write(const std::string& relative, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// A self-signed certificate and key for "localhost", made once per process.
TlsFiles test_certificate();

struct Response {
    std::string status_line;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;

    // The first value of a header (name compared without case), or empty.
    std::string header(std::string_view name) const;
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;
};

class Client {
public:
    // Connects to host:port; with `tls`, negotiates at most `max_tls_version`.
    static Client connect(std::uint16_t port, bool tls = false, int max_tls_version = TLS1_3_VERSION,
                          const std::string& host = "127.0.0.1");
    Client(Client&&) noexcept;
    ~Client();

    bool ok() const { return fd_ >= 0 && (!tls_ || ssl_ != nullptr); }
    void send(std::string_view bytes);
    // Reads one answer; `head` for the answer to a HEAD request (no body).
    Response read(bool head = false);
    // A request with Host and the given extra header lines ("Name: value\r\n").
    Response request(std::string_view method, std::string_view target, std::string_view extra_headers = {},
                     std::string_view body = {});
    // True when the server closed the connection (within `seconds`).
    bool closed_by_server(int seconds = 5);
    // Bytes received but not consumed by read().
    const std::string& pending() const { return buffer_; }

private:
    Client() = default;
    long raw_read(char* buf, std::size_t n);
    bool fill();

    int fd_ = -1;
    bool tls_ = false;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

// A listener on 127.0.0.1 with an ephemeral port, stopped at the end.
class TestServer {
public:
    explicit TestServer(std::shared_ptr<const Router> router, ListenerConfig config = {});
    std::uint16_t port() const { return listener_->port(); }
    Client client() const { return Client::connect(port(), tls_); }
    Response get(std::string_view target, std::string_view extra_headers = {}) const;

private:
    bool tls_ = false;
    std::unique_ptr<Listener> listener_;
};

}  // namespace talora::http::test
