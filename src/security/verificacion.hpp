#pragma once
// Checking a token as the token guard does, apart from HTTP: which failure
// kinds a token shows, and the answer each set of kinds gets.
//
// Only RS256 under the process's own public key can pass. The header's `alg`
// only decides which kind a token that names something else fails with: a
// JWS algorithm (including "none", and HS256 whatever secret signed it) fails
// the signature, a name JWS does not know (names are case-sensitive, so
// "NONE") is unverifiable. Key hints in the header (`jwk`, `kid`, ...) are
// never looked at.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "security/llaves.hpp"
#include "security/usuario.hpp"

namespace talora::security {

enum class Falla : uint8_t {
    Malformado = 1 << 0,         // not three parts, bad base64url, not JSON objects, claims of the wrong types
    Inverificable = 1 << 1,      // `alg` missing, not a text or not a JWS algorithm
    FirmaInvalida = 1 << 2,      // signature undecodable or not RS256 under the public key
    Expirado = 1 << 3,           // `exp` set and not later than now
    EmitidoEnElFuturo = 1 << 4,  // `iat` later than now
    AunNoValido = 1 << 5,        // `nbf` later than now
};

// A set of failure kinds.
class Fallas {
public:
    constexpr Fallas() = default;
    constexpr Fallas(std::initializer_list<Falla> fallas) {
        for (Falla f : fallas) Agregar(f);
    }

    constexpr void Agregar(Falla f) { bits_ |= static_cast<uint8_t>(f); }
    constexpr bool Contiene(Falla f) const { return (bits_ & static_cast<uint8_t>(f)) != 0; }
    constexpr bool Ninguna() const { return bits_ == 0; }

    friend constexpr bool operator==(Fallas, Fallas) = default;

private:
    uint8_t bits_ = 0;
};

enum class ModoDeToken {
    Usuario,   // claims decode as Reclamaciones: `Usuario` must fit the user record
    Dinamico,  // claims decode as ReclamacionesDinamicas: `Usuario` may be any value
};

struct TokenVerificado {
    Fallas fallas;
    security::Usuario Usuario;  // the token's user; filled in user mode when nothing failed
};

// Runs every check of the token, comparing its times with the clock in whole
// seconds. Malformed and unverifiable tokens are not checked any further.
TokenVerificado VerificarToken(std::string_view token, ModoDeToken modo, const ParDeLlaves& llaves = Llaves());

// What the guard answers.
struct RespuestaDeGuardia {
    int Estado;  // HTTP status
    int Tipo;
    std::string_view Msj;
    friend constexpr bool operator==(const RespuestaDeGuardia&, const RespuestaDeGuardia&) = default;
};

inline constexpr RespuestaDeGuardia RespuestaSinToken{403, 5, "El token no es valido"};

// The answer to a token with these failure kinds.
RespuestaDeGuardia RespuestaAFallas(Fallas fallas);

// The token in an Authorization header value: what follows "BEARER " (in any
// letter case) when the value is longer than six characters, else the whole
// value. "Bearer " alone gives the empty token, which is malformed, not absent.
std::string_view TokenDeAutorizacion(std::string_view valor);

}  // namespace talora::security
