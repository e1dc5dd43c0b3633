#pragma once
// Blanks cut at both ends (space, tab, line breaks, vertical tab, form feed).
#include <string>
#include <string_view>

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

}  // namespace talora::model
