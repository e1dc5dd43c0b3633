#pragma once
// Reading JSON text into generic values. Invalid text gives an error and no
// value; error texts follow the wording clients of the server already see.
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/writer.hpp"

namespace talora::json {

// Members in the order read, numbers as the literal says (integer or float).
// Texts nested deeper than 1000 levels are refused ("invalid character '['
// exceeded max depth").
Result<OrderedValue> parse_ordered(std::string_view text);

// Members sorted; every number becomes a 64-bit float, as when a body is
// decoded into a generic member map.
Result<Value> parse(std::string_view text);

// The same conversion for a value that was already read.
Value to_generic(const OrderedValue& v);

// Name of the JSON kind of a value for error texts ("string", "number", ...).
const char* kind_name(const OrderedValue& v);

}  // namespace talora::json
