#pragma once
// Turns the items of a console or log message into text: items are joined by
// single blanks, as every message of the server is written.
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/error.hpp"

namespace talora::utils {

template <class T>
void AgregarItem(std::string& out, const T& item) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(item);
    } else if constexpr (std::is_same_v<T, char>) {
        out.push_back(item);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += item ? "true" : "false";
    } else if constexpr (std::is_same_v<T, talora::Error>) {
        out += item.message;
    } else if constexpr (std::is_same_v<T, Status>) {
        out += item ? std::string_view(item->message) : std::string_view("<nil>");
    } else {
        fmt::format_to(std::back_inserter(out), "{}", item);
    }
}

template <class... Items>
void AgregarItems(std::string& out, const Items&... items) {
    bool primero = true;
    ((primero ? void(primero = false) : out.push_back(' '), AgregarItem(out, items)), ...);
}

template <class... Items>
std::string UnirItems(const Items&... items) {
    std::string out;
    AgregarItems(out, items...);
    return out;
}

}  // namespace talora::utils
