#pragma once
// A small reader and renderer of FIGlet fonts (.flf), enough to draw the
// banner with the standard font. Characters are joined with the font's own
// default horizontal layout: full width, kerning or smushing (controlled by
// the font's rules, or universal when it names none). Left-to-right only.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace talora::utils {

class FuenteFiglet {
public:
    static Result<FuenteFiglet> Leer(std::string_view contenido);
    static Result<FuenteFiglet> Cargar(const std::string& ruta);

    // The text (UTF-8) drawn as `Alto()` lines; characters the font lacks
    // are skipped.
    std::vector<std::string> Dibujar(std::string_view texto) const;

    int Alto() const { return alto_; }
    int Modo() const { return modo_; }

    // Bits of the horizontal layout.
    static constexpr int Igual = 1, Subrayado = 2, Jerarquia = 4, Pareja = 8, GranX = 16, Hardblank = 32,
                         Ajuste = 64, Fusion = 128;

private:
    using Glifo = std::vector<std::string>;

    char Fusionar(char izq, char der, size_t ancho_previo, size_t ancho) const;
    size_t Solapamiento(const std::vector<std::string>& lineas, const Glifo& glifo, size_t ancho_previo) const;

    char hardblank_ = '$';
    int alto_ = 0;
    int modo_ = 0;
    std::map<char32_t, Glifo> glifos_;
};

}  // namespace talora::utils
