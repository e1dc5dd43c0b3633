#pragma once
// The server's JSON text rules, in one place: texts with <, > and & written as
// \u003c, \u003e, \u0026 (and invalid UTF-8 as U+FFFD), numbers in the
// shortest form that reads back to the same value, generic maps with their
// members in ascending byte order.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talora::json {

// Generic JSON values. Objects of `Value` keep their members in ascending
// byte order of the names (as rows and documents are written); objects of
// `OrderedValue` keep the order in which members were added or read.
using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, int64_t v);
void append_uint(std::string& out, uint64_t v);
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);
void append_value(std::string& out, const Value& v);
void append_value(std::string& out, const OrderedValue& v);

std::string to_text(const Value& v);
std::string to_text(const OrderedValue& v);

}  // namespace talora::json
