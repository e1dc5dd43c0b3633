#pragma once
// The CSV export of a read: semicolon-separated, no quoting of any kind.
#include <string>
#include <vector>

#include "model/core.hpp"

namespace talora::model {

struct Export {
    // A header line with every column name followed by ";", then one line
    // per row with its value for each header column followed by ";". A row
    // that could not be read is an empty line. Lines end with a line feed.
    std::string CsvFromSQL(const std::vector<Definicion>& cabecera, const Filas& filas) const;

    // Integers in decimal, floating numbers in their shortest exponent form
    // (1.2345E+03), texts and bytes as they are, null as nothing.
    static std::string EvaluarDatos(const Dato& valor);
};

}  // namespace talora::model
