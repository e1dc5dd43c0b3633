#include "platform/json/reader.hpp"

#include <string>

namespace talora::json {

namespace {

// First offending character of an invalid text, for the error message.
Error syntax_error(std::string_view text, size_t byte_pos) {
    // nlohmann reports the position one past the character it stopped at.
    size_t pos = byte_pos > 0 ? byte_pos - 1 : 0;
    if (pos >= text.size()) return Error{"unexpected end of JSON input"};
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    std::string shown;
    if (c == '\'') shown = "'\\''";
    else if (c == '"') shown = "'\"'";
    else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
        shown = buf;
    } else {
        shown = std::string("'") + static_cast<char>(c) + "'";
    }
    return Error{"invalid character " + shown + " looking for beginning of value"};
}

}  // namespace

Result<OrderedValue> parse_ordered(std::string_view text) {
    try {
        return OrderedValue::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(syntax_error(text, e.byte));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Value to_generic(const OrderedValue& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            Value out = Value::object();
            for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_generic(it.value());
            return out;
        }
        case nlohmann::json::value_t::array: {
            Value out = Value::array();
            for (const auto& e : v) out.push_back(to_generic(e));
            return out;
        }
        case nlohmann::json::value_t::number_integer:
            return static_cast<double>(v.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<double>(v.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return v.get<double>();
        case nlohmann::json::value_t::string:
            return v.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        default:
            return nullptr;
    }
}

Result<Value> parse(std::string_view text) {
    auto v = parse_ordered(text);
    if (!v) return std::unexpected(v.error());
    return to_generic(*v);
}

const char* kind_name(const OrderedValue& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: return "object";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "bool";
        case nlohmann::json::value_t::null: return "null";
        default: return "number";
    }
}

}  // namespace talora::json
