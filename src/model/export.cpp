/*
 * Turns single values into text and builds the semicolon CSV of a read. CsvFromSQL first maps each
 * header name to a column index once, then writes every cell of every row through AgregarValor.
 */
#include "model/export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "model/texto.hpp"

namespace talora::model {

namespace {

void AgregarValor(std::string& out, const Dato& v) {
    // Index 0 and any index past 4 write nothing.
    switch (v.index()) {
        case 1: {
            char buf[24];
            // Twenty-four bytes hold any 64-bit integer, the longest being the 20 characters of
            // its minimum.
            const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
            out.append(buf, r.ptr);
            return;
        }
        case 2: {
            const double d = std::get<double>(v);
            if (std::isnan(d)) {
                out += "NaN";
                return;
            }
            if (std::isinf(d)) {
                out += d > 0 ? "+Inf" : "-Inf";
                return;
            }
            char buf[40];
            // Scientific form without a precision gives the shortest form that reads back to the
            // same value. The 'e' is then uppercased: 1234.5 becomes "1.2345e+03" and then
            // "1.2345E+03".
            const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
            for (char* p = buf; p < r.ptr; ++p) out.push_back(*p == 'e' ? 'E' : *p);
            return;
        }
        case 3: out += std::get<std::string>(v); return;
        case 4: out += Recortado(std::get<db::Bytes>(v).data); return;
        default: return;
    }
}

}  // namespace

std::string Export::EvaluarDatos(const Dato& valor) {
    std::string out;
    AgregarValor(out, valor);
    return out;
}

std::string Export::CsvFromSQL(const std::vector<Definicion>& cabecera, const Filas& filas) const {
    std::string out;
    // Where each header column takes its value from: the last column of its name.
    std::vector<std::size_t> origen;
    origen.reserve(cabecera.size());
    for (const auto& d : cabecera) {
        out += d.Nombre;
        out.push_back(';');
        // Searching from the back makes a repeated name take its last column. With columns [id,
        // nombre, id], header "id" maps to index 2. A name that is absent maps to size(), which no
        // row reaches, so its cell stays empty but keeps its ";".
        const auto it = std::find(filas.Columnas.rbegin(), filas.Columnas.rend(), d.Nombre);
        origen.push_back(it == filas.Columnas.rend() ? filas.Columnas.size()
                                                     : static_cast<std::size_t>(filas.Columnas.rend() - it - 1));
    }
    out.push_back('\n');
    for (const auto& valores : filas.Lista) {
        if (!valores.empty()) {
            for (std::size_t i : origen) {
                if (i < valores.size()) AgregarValor(out, valores[i]);
                out.push_back(';');
            }
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace talora::model
