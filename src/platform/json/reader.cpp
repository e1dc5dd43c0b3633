#include "platform/json/reader.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Deeper texts are refused before they are read: every later step that
// walks a value (conversion, documents, writing) recurses on a thread's
// stack, which must hold the walk many times over. MongoDB stores no
// document nested beyond 100 levels anyway.
constexpr std::size_t kMaxDepth = 1000;

// The bracket that opens a level beyond kMaxDepth, or 0.
char too_deep(std::string_view text) {
    if (text.size() <= kMaxDepth) return 0;  // each level takes a byte
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return c;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}

// Builds the value as the library's own reader does (a repeated key keeps
// its first place and takes the last value), but finds repeated keys through
// an index once an object grows: the ordered map looks keys up one by one,
// which made a body of many members take minutes.
class OrderedBuilder {
public:
    explicit OrderedBuilder(OrderedValue& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool b) { return put(b); }
    bool number_integer(OrderedValue::number_integer_t n) { return put(n); }
    bool number_unsigned(OrderedValue::number_unsigned_t n) { return put(n); }
    bool number_float(OrderedValue::number_float_t n, const std::string&) { return put(n); }
    bool string(std::string& s) { return put(std::move(s)); }
    bool binary(OrderedValue::binary_t& b) { return put(OrderedValue::binary(std::move(b))); }
    bool start_object(std::size_t) { return open(OrderedValue::object()); }
    bool start_array(std::size_t) { return open(OrderedValue::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Open& o = open_.back();
        Members& items = *o.value->get_ptr<OrderedValue::object_t*>();
        if (o.index.empty() && items.size() < kLinearKeys) {
            for (auto& item : items)
                if (item.first == k) return slot(item.second);
            items.emplace_back(std::move(k), nullptr);
            return slot(items.back().second);
        }
        if (o.index.empty())
            for (std::size_t i = 0; i < items.size(); ++i) o.index.emplace(items[i].first, i);
        const auto [at, fresh] = o.index.try_emplace(k, items.size());
        if (fresh) items.emplace_back(std::move(k), nullptr);
        return slot(items[at->second].second);
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    using Members = OrderedValue::object_t::Container;
    // Below this many members a scan is cheaper than an index.
    static constexpr std::size_t kLinearKeys = 32;

    struct Open {
        OrderedValue* value;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool slot(OrderedValue& v) {
        element_ = &v;
        return true;
    }

    // Places a value where the text puts it; a container stays open until
    // its end, so the pointers held to it stay valid.
    OrderedValue* place(OrderedValue&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        OrderedValue& parent = *open_.back().value;
        if (parent.is_array()) {
            parent.get_ptr<OrderedValue::array_t*>()->push_back(std::move(v));
            return &parent.back();
        }
        *element_ = std::move(v);
        return element_;
    }

    bool put(OrderedValue&& v) {
        place(std::move(v));
        return true;
    }

    bool open(OrderedValue&& v) {
        open_.push_back({place(std::move(v)), {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    OrderedValue& root_;
    OrderedValue* element_ = nullptr;
    std::vector<Open> open_;
};

}  // namespace

Result<OrderedValue> parse_ordered(std::string_view text) {
    if (const char c = too_deep(text)) return fail(std::string("invalid character '") + c + "' exceeded max depth");
    try {
        OrderedValue value;
        OrderedBuilder builder(value);
        OrderedValue::sax_parse(text.begin(), text.end(), &builder);
        return value;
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
