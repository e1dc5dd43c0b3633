/*
 * Provides the helpers that the HTTP tests share: a temporary directory removed on destruction, a
 * self-signed certificate made once per process with the openssl command line, a blocking HTTP/1.1
 * client over plain TCP or OpenSSL, and a wrapper that starts a Listener on loopback. A Client is
 * made only through connect(), which reports failure through ok() instead of throwing. request()
 * writes the request text with send() and parses one answer with read(). buffer_ holds received
 * bytes across calls, so bytes beyond one answer stay there for the next read(), pending() or
 * closed_by_server(). TestServer::client() connects to the listener's own port with the listener's
 * TLS setting.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/http/headers.hpp"

namespace talora::http::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talora-http-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer; the
    // result becomes path_ only when it succeeds.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// An existing file at that path is truncated; write errors are not reported.
std::filesystem::path TempDir::write(const std::string& relative, std::string_view content) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

TlsFiles test_certificate() {
    // Function-local statics keep the directory until process exit, so the paths stay valid for
    // every test. If the command fails, the exception leaves the once_flag unset and the next call
    // tries again.
    static TempDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
        // Makes an unencrypted P-256 key and a certificate for CN localhost, the name that
        // connect() sends as SNI. Paths are single-quoted and output is discarded.
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=localhost -keyout '" +
                                (dir.path() / "key.pem").string() + "' -out '" + (dir.path() / "cert.pem").string() +
                                "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    });
    // The certificate path comes first and the key path second.
    return {(dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string()};
}

// Linear scan where the first match wins. An absent header and an empty one both give "", so use
// has() to tell them apart.
std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equal_ignore_case(k, name)) return v;
    }
    return {};
}

bool Response::has(std::string_view name) const {
    for (const auto& h : headers) {
        if (equal_ignore_case(h.first, name)) return true;
    }
    return false;
}

std::vector<std::string> Response::names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

// A host containing ':' is taken as an IPv6 literal. If connect fails, fd_ is -1. If the TLS
// handshake fails, ssl_ is null but ctx_ and fd_ stay open until destruction. In both cases ok()
// is false.
Client Client::connect(std::uint16_t port, bool tls, int max_tls_version, const std::string& host) {
    Client c;
    c.tls_ = tls;
    const bool v6 = host.find(':') != std::string::npos;
    c.fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
        rc = ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        rc = ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        ::close(c.fd_);
        c.fd_ = -1;
        return c;
    }
    timeval tv{20, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(c.fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (tls) {
        c.ctx_ = SSL_CTX_new(TLS_client_method());
        // For example, TLS1_2_VERSION keeps the handshake at TLS 1.2 even against a 1.3 server.
        SSL_CTX_set_max_proto_version(c.ctx_, max_tls_version);
        // There is no verification because the test certificate is self-signed.
        SSL_CTX_set_verify(c.ctx_, SSL_VERIFY_NONE, nullptr);
        c.ssl_ = SSL_new(c.ctx_);
        SSL_set_fd(c.ssl_, c.fd_);
        SSL_set_tlsext_host_name(c.ssl_, "localhost");
        if (SSL_connect(c.ssl_) != 1) {
            SSL_free(c.ssl_);
            c.ssl_ = nullptr;
        }
    }
    return c;
}

// The source is left with fd -1 and null handles, so its destructor frees nothing; connect()
// returns by value and relies on this.
Client::Client(Client&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), tls_(o.tls_), ctx_(std::exchange(o.ctx_, nullptr)),
      ssl_(std::exchange(o.ssl_, nullptr)), buffer_(std::move(o.buffer_)) {}

Client::~Client() {
    // The SSL object is freed before its context, and the socket is closed last.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

// Loops because a single write may take only part of the bytes, and stops silently on error.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
void Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = tls_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

long Client::raw_read(char* buf, std::size_t n) {
    if (tls_) return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(n)) : -1;
    return ::recv(fd_, buf, n, 0);
}

// A single read of up to 64 KiB. False means end of stream, an error, or the 20-second receive
// timeout.
bool Client::fill() {
    char buf[65536];
    const long n = raw_read(buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

Response Client::read(bool head) {
    Response r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        // If the stream ends before the blank line, the answer returned has status 0 and no
        // headers.
        if (!fill()) return r;
    }
    std::string_view block(buffer_.data(), end);
    auto line_end = block.find("\r\n");
    r.status_line = std::string(block.substr(0, line_end));
    // Skips the "HTTP/1.1 " prefix: "HTTP/1.1 404 Not Found" gives 404.
    r.status = std::atoi(r.status_line.c_str() + 9);
    block.remove_prefix(line_end == std::string_view::npos ? block.size() : line_end + 2);
    while (!block.empty()) {
        line_end = block.find("\r\n");
        const std::string_view line = block.substr(0, line_end);
        const auto colon = line.find(':');
        // Splits at the first colon, so a value such as a URL keeps its own colons. Leading spaces
        // are stripped and trailing ones kept.
        std::string value(line.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(std::string(line.substr(0, colon)), value);
        if (line_end == std::string_view::npos) break;
        block.remove_prefix(line_end + 2);
    }
    buffer_.erase(0, end + 4);
    // These answers carry no body. After a 1xx, the final answer stays in buffer_ for the next
    // read().
    if (head || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
    if (r.has("Content-Length")) {
        const auto len = std::stoull(r.header("Content-Length"));
        // If the connection ends early, the body is shorter than the length. Bytes past the body
        // stay buffered.
        while (buffer_.size() < len) {
            if (!fill()) break;
        }
        r.body = buffer_.substr(0, len);
        buffer_.erase(0, std::min<std::size_t>(len, buffer_.size()));
    } else {
        // Without Content-Length, everything until close or timeout is the body, and chunk framing
        // is not decoded.
        while (fill()) {
        }
        r.body = std::move(buffer_);
        buffer_.clear();
    }
    return r;
}

Response Client::request(std::string_view method, std::string_view target, std::string_view extra_headers,
                         std::string_view body) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
    req += extra_headers;
    // Content-Length is added only for a non-empty body; each line in extra_headers must already
    // end in CRLF.
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    send(req);
    return read(method == "HEAD");
}

bool Client::closed_by_server(int seconds) {
    pollfd p{fd_, POLLIN, 0};
    // Buffered unread bytes mean the server sent more, so the connection is not reported as
    // closed.
    if (!buffer_.empty()) return false;
    // Decrypted data already held by OpenSSL would not wake poll, so the read is tried directly.
    if (!tls_ || !ssl_ || SSL_pending(ssl_) == 0) {
        if (::poll(&p, 1, seconds * 1000) <= 0) return false;
    }
    char c;
    return raw_read(&c, 1) <= 0;
}

TestServer::TestServer(std::shared_ptr<const Router> router, ListenerConfig config) {
    // Port 0 lets the system pick a free port; port() reports the one chosen.
    config.address = config.address.empty() ? "127.0.0.1:0" : config.address;
    config.router = std::move(router);
    tls_ = config.tls.has_value();
    listener_ = std::make_unique<Listener>(std::move(config));
    // ADD_FAILURE is non-fatal, so the test goes on and its later checks fail.
    if (auto err = listener_->start()) ADD_FAILURE() << "listener: " << err->message;
}

Response TestServer::get(std::string_view target, std::string_view extra_headers) const {
    // Each call uses a new connection, which closes when c is destroyed on return.
    auto c = client();
    return c.request("GET", target, extra_headers);
}

}  // namespace talora::http::test
