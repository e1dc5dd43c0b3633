#pragma once
// Console text tables: borders of "+" and "-", columns separated by "|",
// headings centred in capitals, cells over 30 characters wrapped between
// words, numbers right-aligned. Widths count UTF-8 characters.
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace talora::utils {

using FilasTabla = std::vector<std::vector<std::string>>;

std::string FormatearTabla(const FilasTabla& filas, const std::vector<std::string>& titulos);

// Prints the table with a single write.
void PrintTable(const FilasTabla& filas, const std::vector<std::string>& titulos);

// Any list of rows whose cells are strings (the status table's rows, say).
template <class Filas>
    requires(!std::is_same_v<Filas, FilasTabla>)
void PrintTable(const Filas& filas, const std::vector<std::string>& titulos) {
    FilasTabla copia;
    copia.reserve(std::size(filas));
    for (const auto& fila : filas) copia.emplace_back(std::begin(fila), std::end(fila));
    PrintTable(copia, titulos);
}

}  // namespace talora::utils
