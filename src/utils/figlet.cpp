/*
 * Parses a FIGlet font (flf2a header, comment lines, ASCII glyphs, German letters, then
 * code-tagged glyphs) into a map from code point to rows of equal width. Dibujar uses the map to
 * draw UTF-8 text, adding glyphs one by one. For each glyph, Solapamiento finds how far it can
 * slide left into the rows drawn so far, and Fusionar decides what each overlapping pair becomes
 * under the font's layout bits. Hardblanks keep glyphs apart while drawing and become spaces only
 * at the end.
 */
#include "utils/figlet.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace talora::utils {

namespace {

// Characters every font holds, in file order: ASCII 32-126, then seven
// German letters.
constexpr char32_t kAlemanas[] = {196, 214, 220, 228, 246, 252, 223};

// Yields the text's lines one at a time, dropping a carriage return before the line feed; text
// that ends in a line feed yields no extra empty line.
class Lineas {
public:
    explicit Lineas(std::string_view texto) : texto_(texto) {}
    bool Siguiente(std::string_view& linea) {
        if (pos_ >= texto_.size()) return false;
        size_t fin = texto_.find('\n', pos_);
        if (fin == std::string_view::npos) fin = texto_.size();
        linea = texto_.substr(pos_, fin - pos_);
        if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
        pos_ = fin + 1;
        return true;
    }

private:
    std::string_view texto_;
    size_t pos_ = 0;
};

// A row without its end marks: trailing blanks, then the run of the last
// character.
std::string SinMarcas(std::string_view fila) {
    while (!fila.empty() && (fila.back() == ' ' || fila.back() == '\t')) fila.remove_suffix(1);
    // For example, "|_|@@" becomes "|_|".
    if (!fila.empty()) {
        const char marca = fila.back();
        while (!fila.empty() && fila.back() == marca) fila.remove_suffix(1);
    }
    return std::string(fila);
}

// Reads alto rows and pads each to the widest, so every row of a glyph has the same width; returns
// false when the text ends first.
bool LeerGlifo(Lineas& lineas, int alto, std::vector<std::string>& glifo) {
    glifo.clear();
    size_t ancho = 0;
    std::string_view fila;
    for (int i = 0; i < alto; ++i) {
        if (!lineas.Siguiente(fila)) return false;
        glifo.push_back(SinMarcas(fila));
        ancho = std::max(ancho, glifo.back().size());
    }
    for (auto& f : glifo) f.resize(ancho, ' ');
    return true;
}

// Reads blank-separated integers and stops at the first token that is not one.
std::vector<long> Numeros(std::string_view texto) {
    std::vector<long> out;
    std::istringstream in{std::string(texto)};
    long n;
    while (in >> n) out.push_back(n);
    return out;
}

// Decodes one UTF-8 sequence and advances i past it; a stray continuation byte or a cut sequence
// gives U+FFFD. For "Ä" (0xC3 0x84), extra is 1, cp starts as 0xC3 & 0x1F = 3, and then (3 << 6) |
// 4 = 196.
char32_t SiguienteCodigo(std::string_view texto, size_t& i) {
    const auto c = static_cast<unsigned char>(texto[i++]);
    if (c < 0x80) return c;
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= texto.size() || (static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(texto[i++]) & 0x3F);
    }
    return cp;
}

char En(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// The character '\0' is excluded because strchr would match the terminator.
bool Entre(char c, const char* conjunto) { return c != '\0' && std::strchr(conjunto, c) != nullptr; }

}  // namespace

Result<FuenteFiglet> FuenteFiglet::Leer(std::string_view contenido) {
    Lineas lineas(contenido);
    std::string_view cabecera;
    if (!lineas.Siguiente(cabecera) || !cabecera.starts_with("flf2a") || cabecera.size() < 6)
        return fail("figlet: not a FIGlet font");
    FuenteFiglet f;
    // The character right after "flf2a" is the hardblank. The numbers after it give the height
    // (n[0]), the old layout (n[3]), the count of comment lines (n[4]) and, when there are seven
    // or more, the full layout (n[6]).
    f.hardblank_ = cabecera[5];
    const auto n = Numeros(cabecera.substr(6));
    if (n.size() < 5 || n[0] < 1 || n[0] > 256 || n[4] < 0) return fail("figlet: bad font header");
    f.alto_ = static_cast<int>(n[0]);
    const long antiguo = n[3];
    // The low byte of the full layout wins. Otherwise an old layout of -1 means full width, 0
    // means fitting, and a positive value means smushing with its low six bits as rules, so 15
    // gives Fusion with rule bits 15.
    if (n.size() >= 7) {
        f.modo_ = static_cast<int>(n[6] & 0xFF);
    } else if (antiguo < 0) {
        f.modo_ = 0;
    } else if (antiguo == 0) {
        f.modo_ = Ajuste;
    } else {
        f.modo_ = Fusion | static_cast<int>(antiguo & 63);
    }
    // Without a fitting or smushing bit the characters stand at full width.
    if ((f.modo_ & (Ajuste | Fusion)) == 0) f.modo_ = 0;

    std::string_view linea;
    for (long i = 0; i < n[4]; ++i)
        if (!lineas.Siguiente(linea)) return fail("figlet: truncated font");

    Glifo glifo;
    // Stops at the first incomplete glyph; the German and tagged characters are read only when all
    // 95 ASCII glyphs were.
    for (char32_t c = 32; c <= 126; ++c) {
        if (!LeerGlifo(lineas, f.alto_, glifo)) break;
        f.glifos_[c] = glifo;
    }
    if (f.glifos_.size() == 95) {
        for (char32_t c : kAlemanas) {
            if (!LeerGlifo(lineas, f.alto_, glifo)) break;
            f.glifos_[c] = glifo;
        }
        // Code-tagged characters: a line with the code, then the rows.
        while (lineas.Siguiente(linea)) {
            const std::string codigo_texto(linea.substr(0, linea.find(' ')));
            char* fin = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. A line without a number
            // ends the reading, and a negative code consumes its rows but is not stored.
            const long codigo = std::strtol(codigo_texto.c_str(), &fin, 0);
            if (fin == codigo_texto.c_str() || !LeerGlifo(lineas, f.alto_, glifo)) break;
            if (codigo >= 0) f.glifos_[static_cast<char32_t>(codigo)] = glifo;
        }
    }
    if (f.glifos_.empty()) return fail("figlet: font without characters");
    return f;
}

Result<FuenteFiglet> FuenteFiglet::Cargar(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    if (!in) return fail("figlet: cannot read " + ruta);
    std::ostringstream contenido;
    contenido << in.rdbuf();
    return Leer(contenido.str());
}

// The character two overlapping columns become, or '\0' when they may not
// overlap.
char FuenteFiglet::Fusionar(char izq, char der, size_t ancho_previo, size_t ancho) const {
    // A blank on either side yields the other character, whatever the layout.
    if (izq == ' ') return der;
    if (der == ' ') return izq;
    // Characters of width 0 or 1 never overlap.
    if (ancho_previo < 2 || ancho < 2) return '\0';
    if ((modo_ & Fusion) == 0) return '\0';

    if ((modo_ & 63) == 0) {  // universal smushing: the visible, later character wins
        if (izq == hardblank_) return der;
        if (der == hardblank_) return izq;
        return der;
    }
    if ((modo_ & Hardblank) && izq == hardblank_ && der == hardblank_) return izq;
    // Under rule-based smushing, a hardblank merges only with another hardblank, and only under
    // the Hardblank rule.
    if (izq == hardblank_ || der == hardblank_) return '\0';
    if ((modo_ & Igual) && izq == der) return izq;
    if (modo_ & Subrayado) {
        if (izq == '_' && Entre(der, "|/\\[]{}()<>")) return der;
        if (der == '_' && Entre(izq, "|/\\[]{}()<>")) return izq;
    }
    if (modo_ & Jerarquia) {
        // Classes in rising rank: | then /\ then [] then {} then () then <>.
        static constexpr const char* clases[] = {"|", "/\\", "[]", "{}", "()", "<>"};
        int ci = -1, cd = -1;
        for (int k = 0; k < 6; ++k) {
            if (Entre(izq, clases[k])) ci = k;
            if (Entre(der, clases[k])) cd = k;
        }
        // The higher class wins, so '|' against '/' gives '/'.
        if (ci >= 0 && cd >= 0 && ci != cd) return ci > cd ? izq : der;
    }
    if (modo_ & Pareja) {
        const char par[3] = {izq, der, '\0'};
        for (const char* p : {"[]", "][", "{}", "}{", "()", ")("})
            if (std::strcmp(par, p) == 0) return '|';
    }
    if (modo_ & GranX) {
        if (izq == '/' && der == '\\') return '|';
        if (izq == '\\' && der == '/') return 'Y';
        if (izq == '>' && der == '<') return 'X';
    }
    return '\0';
}

// How many columns the glyph may move into the drawing so far.
size_t FuenteFiglet::Solapamiento(const std::vector<std::string>& lineas, const Glifo& glifo,
                                  size_t ancho_previo) const {
    if ((modo_ & (Ajuste | Fusion)) == 0) return 0;
    // The width comes from the first row, which after LeerGlifo equals the width of every row.
    const size_t ancho = glifo.front().size();
    size_t maximo = ancho;
    for (size_t fila = 0; fila < lineas.size(); ++fila) {
        const std::string& linea = lineas[fila];
        size_t borde_linea = linea.size();
        char izq = En(linea, borde_linea);
        while (borde_linea > 0 && (izq == '\0' || izq == ' ')) izq = En(linea, --borde_linea);
        size_t borde_glifo = 0;
        while (En(glifo[fila], borde_glifo) == ' ') ++borde_glifo;
        const char der = En(glifo[fila], borde_glifo);

        // borde_glifo + size - 1 - borde_linea, kept unsigned: it is -1 only
        // for an empty line, where the blank rule below adds one back.
        size_t cantidad = borde_glifo + linea.size() - borde_linea;
        const bool cabe = izq == '\0' || izq == ' ' || (der != '\0' && Fusionar(izq, der, ancho_previo, ancho) != '\0');
        if (!cabe) --cantidad;
        // Takes the smallest amount over all rows, capped at the glyph width, so that no row
        // collides.
        maximo = std::min(maximo, cantidad);
    }
    return maximo;
}

std::vector<std::string> FuenteFiglet::Dibujar(std::string_view texto) const {
    std::vector<std::string> lineas(static_cast<size_t>(alto_));
    size_t ancho_previo = 0;
    for (size_t i = 0; i < texto.size();) {
        const auto it = glifos_.find(SiguienteCodigo(texto, i));
        // Characters the font lacks are skipped and take no width, and so is the U+FFFD of bad
        // UTF-8 unless the font defines it.
        if (it == glifos_.end()) continue;
        const Glifo& glifo = it->second;
        const size_t ancho = glifo.front().size();
        const size_t solape = Solapamiento(lineas, glifo, ancho_previo);
        for (size_t fila = 0; fila < lineas.size(); ++fila) {
            std::string& linea = lineas[fila];
            const size_t largo = linea.size();
            // The first solape columns of the glyph row are merged into the end of the drawn row,
            // and the rest of the row is appended.
            for (size_t k = 0; k < solape; ++k) {
                if (largo + k < solape) continue;  // the glyph overhangs the start of the line
                char& destino = linea[largo - solape + k];
                destino = Fusionar(destino, glifo[fila][k], ancho_previo, ancho);
            }
            linea.append(glifo[fila], solape);
        }
        ancho_previo = ancho;
    }
    for (auto& linea : lineas) std::replace(linea.begin(), linea.end(), hardblank_, ' ');
    return lineas;
}

}  // namespace talora::utils
