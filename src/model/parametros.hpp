#pragma once
// Filling a stored statement at every run: the client's positional values,
// and the authenticated user's own fields. Every value is written as a
// literal escaped for the place it lands in (literales.hpp); the injection
// guard of a definition comes on top of that.
#include <string>
#include <string_view>
#include <vector>

#include "model/literales.hpp"
#include "security/usuario.hpp"

namespace talora::model {

// The values of `parametros`: its pieces between "##" when there are two or
// more, otherwise its pieces between ","; an empty text is one empty value.
std::vector<std::string_view> DividirParametros(std::string_view parametros);

// `$k` of value k, from the last value to the first (so `$10` is filled
// before `$1`), every occurrence in the text as the previous replacements
// left it. With `accion` a value the SQL-injection rules stop is written as
// 'ERROR_SQLI' and noted on the system log.
std::string parsearParametros(std::string_view parametros, std::string_view query, bool accion, Dialecto d);

// name = 'value' pairs of a SQL text whose name is a field of the user (any
// letter case) take the user's value: name='value' without blanks. Only
// pairs that are real literals of the statement are touched.
std::string reemplazarQueryParametros(std::string_view texto, const security::Usuario& usuario, Dialecto d);

// "key": value members of a JSON text whose key is the JSON key of a text or
// integer field of the user take the user's value.
std::string reemplazarJSONParametros(std::string_view texto, const security::Usuario& usuario);

}  // namespace talora::model
