/*
 * Builds the table in two passes: first each cell is classed as number or not and wrapped into
 * lines, widening its column to its longest line and heading; then borders and rows are written,
 * each row as tall as its tallest cell, with shorter cells padded by blank lines.
 */
#include "utils/tabla.hpp"

#include <algorithm>
#include <string_view>

#include "utils/consola.hpp"

namespace talora::utils {

namespace {

constexpr size_t kAnchoMaximo = 30;

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
size_t Ancho(std::string_view texto) {
    // Counts every byte that is not of the form 10xxxxxx, so "año" (4 bytes) is 3 wide.
    return static_cast<size_t>(
        std::count_if(texto.begin(), texto.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Capitals for ASCII and the Latin-1 letters Spanish uses (á, é, ñ, ü...).
std::string Mayusculas(std::string_view texto) {
    std::string out(texto);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            const auto d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) out[i + 1] = static_cast<char>(d - 0x20);
            ++i;
        }
    }
    return out;
}

// Accepts surrounding blanks, one optional sign, and digits with at most one point that has a
// digit on both sides: " -12.5 " is a number, "12.", ".5", "1e3" and "" are not.
bool EsNumero(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    bool cifras = false, punto = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
            cifras = true;
        } else if (t[i] == '.' && !punto && cifras && i + 1 < t.size()) {
            punto = true;
        } else {
            return false;
        }
    }
    return cifras;
}

// The lines a cell occupies: its own lines, long ones broken between words.
std::vector<std::string> Envolver(std::string_view celda) {
    std::vector<std::string> lineas;
    size_t desde = 0;
    for (;;) {
        const size_t salto = celda.find('\n', desde);
        // With no newline left, substr with npos takes the rest of the cell.
        const std::string_view linea = celda.substr(desde, salto == std::string_view::npos ? salto : salto - desde);
        // Lines that fit are kept exactly, blanks included.
        if (Ancho(linea) <= kAnchoMaximo) {
            lineas.emplace_back(linea);
        } else {
            std::string actual;
            size_t ancho_actual = 0;
            size_t i = 0;
            // Runs of blanks collapse to one, and a word wider than the limit stays whole on its
            // own line.
            while (i < linea.size()) {
                while (i < linea.size() && linea[i] == ' ') ++i;
                if (i == linea.size()) break;
                const size_t fin = std::min(linea.find(' ', i), linea.size());
                const std::string_view palabra = linea.substr(i, fin - i);
                const size_t ancho = Ancho(palabra);
                // A word goes to a new line when the current one plus a blank and the word would
                // pass 30 characters.
                if (!actual.empty() && ancho_actual + 1 + ancho > kAnchoMaximo) {
                    lineas.push_back(std::move(actual));
                    actual.clear();
                    ancho_actual = 0;
                }
                if (!actual.empty()) {
                    actual.push_back(' ');
                    ++ancho_actual;
                }
                actual += palabra;
                ancho_actual += ancho;
                i = fin;
            }
            lineas.push_back(std::move(actual));
        }
        if (salto == std::string_view::npos) break;
        desde = salto + 1;
    }
    return lineas;
}

enum class Alineacion { Izquierda, Derecha, Centro };

void AgregarCelda(std::string& out, std::string_view texto, size_t ancho, Alineacion a) {
    // Needs ancho at least the text's width, which holds because column widths are maxima over
    // every line; with Centro an odd leftover goes right, so 5 gives 2 left and 3 right.
    const size_t relleno = ancho - Ancho(texto);
    const size_t izquierda = a == Alineacion::Derecha ? relleno : a == Alineacion::Centro ? relleno / 2 : 0;
    out += "| ";
    out.append(izquierda, ' ');
    out += texto;
    out.append(relleno - izquierda, ' ');
    out.push_back(' ');
}

}  // namespace

std::string FormatearTabla(const FilasTabla& filas, const std::vector<std::string>& titulos) {
    size_t columnas = titulos.size();
    // Rows shorter than the widest row or the headings get empty cells.
    for (const auto& fila : filas) columnas = std::max(columnas, fila.size());
    if (columnas == 0) return {};

    std::vector<std::string> cabecera(columnas);
    std::vector<size_t> anchos(columnas, 0);
    // Widths are measured on the capitalised headings, the text actually printed.
    for (size_t c = 0; c < titulos.size(); ++c) {
        cabecera[c] = Mayusculas(titulos[c]);
        anchos[c] = Ancho(cabecera[c]);
    }
    struct Celda {
        std::vector<std::string> lineas;
        bool numero = false;
    };
    std::vector<std::vector<Celda>> cuerpo(filas.size(), std::vector<Celda>(columnas));
    for (size_t f = 0; f < filas.size(); ++f) {
        for (size_t c = 0; c < filas[f].size(); ++c) {
            Celda& celda = cuerpo[f][c];
            celda.numero = EsNumero(filas[f][c]);
            celda.lineas = Envolver(filas[f][c]);
            for (const auto& l : celda.lineas) anchos[c] = std::max(anchos[c], Ancho(l));
        }
    }

    std::string borde = "+";
    for (size_t ancho : anchos) {
        // Two more than the width, for the blank on each side that AgregarCelda writes.
        borde.append(ancho + 2, '-');
        borde.push_back('+');
    }
    borde.push_back('\n');

    std::string out = borde;
    // The heading row and its border appear only when headings are given.
    if (!titulos.empty()) {
        for (size_t c = 0; c < columnas; ++c) AgregarCelda(out, cabecera[c], anchos[c], Alineacion::Centro);
        out += "|\n";
        out += borde;
    }
    for (const auto& fila : cuerpo) {
        // Each row takes at least one line, even when every cell is empty.
        size_t alto = 1;
        for (const auto& celda : fila) alto = std::max(alto, celda.lineas.size());
        for (size_t l = 0; l < alto; ++l) {
            for (size_t c = 0; c < columnas; ++c) {
                const Celda& celda = fila[c];
                const std::string_view texto = l < celda.lineas.size() ? std::string_view(celda.lineas[l]) : "";
                AgregarCelda(out, texto, anchos[c], celda.numero ? Alineacion::Derecha : Alineacion::Izquierda);
            }
            out += "|\n";
        }
    }
    // With headings but no rows, the border under the headings already closes the table.
    if (!filas.empty()) out += borde;
    return out;
}

void PrintTable(const FilasTabla& filas, const std::vector<std::string>& titulos) {
    EscribirConsola(FormatearTabla(filas, titulos));
}

}  // namespace talora::utils
