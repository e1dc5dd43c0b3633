#pragma once
// Console output. Every line goes out with a single write, so lines printed
// by different tasks never mix. Console writes are not checked.
#include <string_view>

#include "platform/error.hpp"
#include "utils/items.hpp"

namespace talora::utils {

inline constexpr std::string_view ColorVerde = "\033[32m";
inline constexpr std::string_view ColorRojo = "\033[31m";
inline constexpr std::string_view ColorAzul = "\033[34m";
inline constexpr std::string_view ColorReset = "\033[0m";

// Writes the text as it is (it should end with a line feed) in one write.
void EscribirConsola(std::string_view texto);

// One plain line: the items joined by single blanks, then a line feed.
template <class... Items>
void Println(const Items&... items) {
    std::string linea;
    AgregarItems(linea, items...);
    linea.push_back('\n');
    EscribirConsola(linea);
}

// Colour code, a blank, the text, a blank, the reset code.
void PrintColor(std::string_view color, std::string_view texto);

// The red line "Utils error: " + text when there is an error; nothing otherwise.
void Error(const Status& error);

}  // namespace talora::utils
