#pragma once
// Reading the members of a request's member map. A member that is absent,
// null or of another JSON type reads as empty text or false.
#include <string>
#include <string_view>

#include "platform/json/writer.hpp"

namespace talora::model {

inline const json::Value* Miembro(const json::Value& miembros, std::string_view clave) {
    if (!miembros.is_object()) return nullptr;
    const auto it = miembros.find(clave);
    if (it == miembros.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::string_view TextoDe(const json::Value& miembros, std::string_view clave) {
    const json::Value* v = Miembro(miembros, clave);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

inline bool LogicoDe(const json::Value& miembros, std::string_view clave) {
    const json::Value* v = Miembro(miembros, clave);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace talora::model
