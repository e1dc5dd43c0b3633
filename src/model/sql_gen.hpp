#pragma once
// The DML generator of definitions that receive `valores`: the value rules
// by which each generated value is written into the statement.
#include <string>
#include <string_view>

#include "model/literales.hpp"

namespace talora::model {

struct SQLGen {
    Dialecto dialecto = Dialecto::postgres;  // of the definition's connection

    // The text written into the statement for one value under its input's
    // `tipo` (compared exactly): "int", "date", "orcdt", "string",
    // "cencrypt", "string_sqli", or any other name.
    std::string ValidarEntrada(std::string_view tipo, std::string_view valor) const;
};

}  // namespace talora::model
