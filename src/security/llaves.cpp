/*
 * Wraps OpenSSL RSA keys. Generar makes a private key and a separate public-only key by passing
 * the public half through SubjectPublicKeyInfo DER. FirmarRS256 signs with the private key and
 * VerificarRS256 checks with the public one. Both keys are held by shared_ptr with EVP_PKEY_free
 * as deleter, so copies of a pair share the same OpenSSL objects. The process pair is a
 * function-local static that GenerarLlaves overwrites and Llaves reads. OpenSSL failures become
 * Error values carrying the queue's oldest message.
 */
#include "security/llaves.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace talora::security {

namespace {

using ContextoDeFirma = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A null key gives an empty pointer, which every caller tests before use.
std::shared_ptr<EVP_PKEY> Compartida(EVP_PKEY* llave) { return {llave, EVP_PKEY_free}; }

// The oldest entry of OpenSSL's error queue for this thread, which is then emptied.
Error ErrorOpenSSL(std::string_view operacion) {
    // Code 0 means the queue was empty, and then the text is the operation name alone.
    const unsigned long codigo = ERR_get_error();
    // Clearing the rest keeps stale entries from being reported by a later, unrelated failure.
    ERR_clear_error();
    std::string texto(operacion);
    if (codigo != 0) {
        char buf[256];
        // Truncates to the buffer and always terminates the text, so a long message cannot overrun
        // the 256 bytes.
        ERR_error_string_n(codigo, buf, sizeof buf);
        texto += ": ";
        texto += buf;
    }
    return Error{std::move(texto)};
}

ParDeLlaves& LlavesDelProceso() {
    static ParDeLlaves llaves;
    return llaves;
}

}  // namespace

Result<ParDeLlaves> ParDeLlaves::Generar(unsigned bits) {
    // Default size is 4096 bits; a null result means generation failed.
    auto privada = Compartida(EVP_RSA_gen(bits));
    if (!privada) return std::unexpected(ErrorOpenSSL("crypto/rsa: generación de llaves"));
    // The verifying side holds a key object with the public half only.
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, and it must be released with
    // OPENSSL_free.
    const int largo = i2d_PUBKEY(privada.get(), &der);
    if (largo <= 0) return std::unexpected(ErrorOpenSSL("crypto/rsa: llave pública"));
    // d2i_PUBKEY advances the pointer it is given, so it gets a copy and der stays valid for
    // freeing.
    const unsigned char* p = der;
    auto publica = Compartida(d2i_PUBKEY(nullptr, &p, largo));
    // Freed before the check so the buffer is released on both the success and the failure path.
    OPENSSL_free(der);
    if (!publica) return std::unexpected(ErrorOpenSSL("crypto/rsa: llave pública"));
    ParDeLlaves par;
    par.privada_ = std::move(privada);
    par.publica_ = std::move(publica);
    return par;
}

Result<std::string> ParDeLlaves::FirmarRS256(std::string_view datos) const {
    // A default pair, such as the process pair before GenerarLlaves, fails here instead of
    // reaching OpenSSL.
    if (!privada_) return fail("crypto/rsa: no hay llave privada");
    ContextoDeFirma ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, privada_.get()) != 1)
        return std::unexpected(ErrorOpenSSL("crypto/rsa: firma"));
    const auto* d = reinterpret_cast<const unsigned char*>(datos.data());
    size_t largo = 0;
    // The first call, with a null output, only reports the largest signature size.
    if (EVP_DigestSign(ctx.get(), nullptr, &largo, d, datos.size()) != 1)
        return std::unexpected(ErrorOpenSSL("crypto/rsa: firma"));
    // The second call may report a shorter length, and the resize below trims to it.
    std::string firma(largo, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &largo, d, datos.size()) != 1)
        return std::unexpected(ErrorOpenSSL("crypto/rsa: firma"));
    firma.resize(largo);
    return firma;
}

bool ParDeLlaves::VerificarRS256(std::string_view datos, std::string_view firma) const {
    if (!publica_) return false;
    // A signature is exactly as long as the modulus; a shorter text naming the
    // same number is not accepted.
    if (firma.size() != static_cast<size_t>(EVP_PKEY_get_size(publica_.get()))) return false;
    ContextoDeFirma ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool valida =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, publica_.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                         reinterpret_cast<const unsigned char*>(datos.data()), datos.size()) == 1;
    // A failed check leaves entries in the thread's error queue.
    if (!valida) ERR_clear_error();
    return valida;
}

Status GenerarLlaves() {
    auto par = ParDeLlaves::Generar();
    if (!par) return par.error();
    // Every later Llaves() call sees the new pair, and tokens signed with the old one stop
    // verifying.
    LlavesDelProceso() = std::move(*par);
    // An empty Status means success.
    return std::nullopt;
}

const ParDeLlaves& Llaves() { return LlavesDelProceso(); }

}  // namespace talora::security
