#pragma once
// The signing key pair. It lives in memory only, so every restart makes the
// tokens issued before it unverifiable.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "platform/error.hpp"

namespace talora::security {

class ParDeLlaves {
public:
    // An empty pair: it signs nothing and verifies nothing.
    ParDeLlaves() = default;

    // RSA pair from OpenSSL's generator, which is seeded from the operating
    // system's secure random source.
    static Result<ParDeLlaves> Generar(unsigned bits = 4096);

    // RSASSA-PKCS1-v1_5 over SHA-256 with the private half.
    Result<std::string> FirmarRS256(std::string_view datos) const;

    // True only when `firma` is the RS256 signature of `datos` under the public half.
    bool VerificarRS256(std::string_view datos, std::string_view firma) const;

    // The public half alone, as handed to the token check.
    const EVP_PKEY* Publica() const noexcept { return publica_.get(); }

private:
    std::shared_ptr<EVP_PKEY> privada_;
    std::shared_ptr<EVP_PKEY> publica_;
};

// Generates the process's pair. Called once at start-up, before any request
// is served; afterwards the pair is only read, so it needs no lock.
Status GenerarLlaves();

// The process's pair (empty before GenerarLlaves).
const ParDeLlaves& Llaves();

}  // namespace talora::security
