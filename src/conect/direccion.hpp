#pragma once
// Addresses below a configured base (the payroll host). The base is used as a
// text prefix, but what a client appends can only ever be path (and, where
// kept, query): an address whose scheme, user, host or port differ from the
// base's is refused, so no client text can move a call to another server.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace talora::conect {

// How the client's part is read.
enum class Parte {
    Ruta,           // a decoded path: "?", "#" and "%" are path characters
    RutaYConsulta,  // address text: a path, then an optional query
};

struct Rechazo {
    enum Motivo {
        Malformada,  // the composed text is no address at all
        FueraDeBase, // it would leave the base (or holds control characters)
    };
    Motivo motivo;
    std::string texto;
};

class Base {
public:
    // Parses the configured base once.
    static Result<Base> Leer(std::string texto);

    // The base text followed by the client's part, as the normalised address
    // that is to be sent.
    std::expected<std::string, Rechazo> Componer(std::string_view parte, Parte modo) const;

    const std::string& Texto() const noexcept { return texto_; }

private:
    // Scheme, user, password, host and port (the scheme's default when unwritten).
    using Autoridad = std::array<std::string, 5>;

    Base(std::string texto, Autoridad autoridad) : texto_(std::move(texto)), autoridad_(std::move(autoridad)) {}

    std::string texto_;
    Autoridad autoridad_;
};

}  // namespace talora::conect
