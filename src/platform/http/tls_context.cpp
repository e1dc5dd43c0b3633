/*
 * Builds the server-side TLS context that listeners share. It allows only TLS 1.3, turns off
 * compression and renegotiation, loads the certificate chain and the PEM private key, and checks
 * that they belong together. Each failure becomes an error that names the file or step, followed
 * by the text OpenSSL queued for it.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <exception>

#include "platform/http/connection.hpp"

namespace talora::http::detail {

namespace {

std::string openssl_error() {
    std::string text;
    // Drains OpenSSL's whole error queue, joining entries with "; ", so the next call starts with
    // an empty queue.
    while (const unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "unknown error" : text;
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const std::string& cert_file,
                                                                    const std::string& key_file) {
    try {
        auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
        SSL_CTX* native = ctx->native_handle();
        // Clears old errors left on this thread, so messages name only the failures of these
        // calls.
        ERR_clear_error();
        if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1) {
            return fail("tls: cannot require TLS 1.3: " + openssl_error());
        }
        SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // Lets OpenSSL free a connection's read and write buffers while it is idle.
        SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
        if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1) {
            return fail("tls: certificate " + cert_file + ": " + openssl_error());
        }
        if (SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            return fail("tls: private key " + key_file + ": " + openssl_error());
        }
        if (SSL_CTX_check_private_key(native) != 1) {
            return fail("tls: private key does not match public key: " + openssl_error());
        }
        return ctx;
    } catch (const std::exception& e) {
        return fail(std::string("tls: ") + e.what());
    }
}

}  // namespace talora::http::detail
