/*
 * Splitting and replacement both scan left to right and resume after the end of each match, so
 * matches never overlap.
 */
#include "model/texto.hpp"

namespace talora::model {

std::vector<std::string_view> Partir(std::string_view texto, std::string_view separador) {
    std::vector<std::string_view> piezas;
    size_t desde = 0;
    for (size_t p; (p = texto.find(separador, desde)) != std::string_view::npos; desde = p + separador.size())
        piezas.push_back(texto.substr(desde, p - desde));
    piezas.push_back(texto.substr(desde));
    return piezas;
}

std::string ReemplazarTodo(std::string_view texto, std::string_view marca, std::string_view por) {
    std::string out;
    size_t desde = 0;
    // Example: ReemplazarTodo("a$xb$x", "$x", "-") gives "a-b-".
    for (size_t p; (p = texto.find(marca, desde)) != std::string_view::npos; desde = p + marca.size()) {
        out.append(texto, desde, p - desde);
        out += por;
    }
    out.append(texto, desde);
    return out;
}

}  // namespace talora::model
