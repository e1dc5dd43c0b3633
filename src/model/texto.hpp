#pragma once
// Text helpers of the engine: blanks cut at both ends (space, tab, line
// breaks, vertical tab, form feed), splitting, and plain replacement.
#include <string>
#include <string_view>
#include <vector>

namespace talora::model {

inline bool EsBlanco(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view Recortado(std::string_view s) {
    while (!s.empty() && EsBlanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && EsBlanco(s.back())) s.remove_suffix(1);
    return s;
}

inline void Recortar(std::string& s) {
    const std::string_view r = Recortado(s);
    if (r.size() == s.size()) return;
    s.assign(r.data(), r.size());
}

// The pieces of `texto` between every `separador` (an empty piece where two
// meet; a text without it is one piece).
std::vector<std::string_view> Partir(std::string_view texto, std::string_view separador);

// Every occurrence of `marca` replaced by `por`, left to right; what `por`
// brings in is not searched again.
std::string ReemplazarTodo(std::string_view texto, std::string_view marca, std::string_view por);

}  // namespace talora::model
