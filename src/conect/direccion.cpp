/*
 * The base text and the percent-encoded client part are joined and reparsed by libcurl. The
 * composed address is accepted only if its scheme, user, password, host and port equal those
 * recorded from the base. Control characters are refused before any parsing. The result is
 * libcurl's normalised text of the composed address.
 */
#include "conect/direccion.hpp"

#include "conect/curl_url.hpp"

namespace talora::conect {

namespace {

constexpr std::string_view kFueraDeBase =
    "Dirección rechazada: la ruta no puede cambiar el esquema, el host ni el puerto de la dirección base";
constexpr std::string_view kControl = "Dirección rechazada: la ruta contiene caracteres de control";

// Only C0 controls and DEL count; bytes from 0x80 up pass here and are percent-encoded by
// Codificar.
bool EsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Characters that stand for themselves in a path: unreserved, sub-delims, ":", "@", "/".
bool EsDeRuta(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

// Percent-encodes what cannot stand in the address as it is. A decoded path
// keeps no "%", "?" or "#" of its own; address text keeps them, and a
// backslash is never left for a parser to read as a slash.
void Codificar(std::string& out, std::string_view parte, Parte modo) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : parte) {
        if (EsDeRuta(c) || (modo == Parte::RutaYConsulta && (c == '%' || c == '?' || c == '#'))) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each byte takes one escape: a space (0x20) becomes "%20", and UTF-8 "é" becomes
            // "%C3%A9".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

std::array<std::string, 5> AutoridadDe(const CURLU* u) {
    return {detail::ParteDe(u, CURLUPART_SCHEME), detail::ParteDe(u, CURLUPART_USER),
            detail::ParteDe(u, CURLUPART_PASSWORD), detail::ParteDe(u, CURLUPART_HOST),
            detail::ParteDe(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

}  // namespace

Result<Base> Base::Leer(std::string texto) {
    auto url = detail::Analizar(texto);
    if (!url) return std::unexpected(url.error());
    auto autoridad = AutoridadDe(url->get());
    return Base(std::move(texto), std::move(autoridad));
}

std::expected<std::string, Rechazo> Base::Componer(std::string_view parte, Parte modo) const {
    for (unsigned char c : parte)
        if (EsControl(c)) return std::unexpected(Rechazo{Rechazo::FueraDeBase, std::string(kControl)});

    std::string texto;
    texto.reserve(texto_.size() + parte.size() + 16);
    texto += texto_;
    Codificar(texto, parte, modo);

    auto url = detail::Analizar(texto);
    if (!url) return std::unexpected(Rechazo{Rechazo::Malformada, std::move(url.error().message)});
    if (AutoridadDe(url->get()) != autoridad_) return std::unexpected(Rechazo{Rechazo::FueraDeBase, std::string(kFueraDeBase)});
    return detail::ParteDe(url->get(), CURLUPART_URL);
}

}  // namespace talora::conect
