/*
 * Converts between BSON documents and json::Value trees in both directions. Reading, to_json walks
 * the top-level members and value_of maps each BSON type to a JSON value. It recurses through
 * document_value for nested documents and arrays, and falls back to canonical Extended JSON
 * through extended_json for types without a plain form. Writing, convert checks that the top level
 * is an object or array, then append_members and append_value recurse over it, choosing BSON
 * number types by JsonNumbers. The templates serve both json::Value and json::OrderedValue, so an
 * ordered parse keeps member order in the output.
 */
#include "platform/db/bson_json.hpp"

#include <climits>
#include <string>

#include "platform/json/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/time.hpp"

namespace talora::db {
namespace {

// Declared ahead because value_of and document_value call each other.
json::Value document_value(const bson_iter_t& parent, bool array);

// Canonical Extended JSON of one value, for the types without a plain form.
json::Value extended_json(const bson_iter_t* it) {
    // Appends the value under "v" to a scratch document, renders it as canonical Extended JSON,
    // reparses it without exceptions and takes member "v". Any failed step leaves a null value.
    bson_t tmp;
    bson_init(&tmp);
    json::Value out;
    if (bson_append_iter(&tmp, "v", 1, it)) {
        std::size_t n = 0;
        char* text = bson_as_canonical_extended_json(&tmp, &n);
        if (text) {
            json::Value parsed = json::Value::parse(text, text + n, nullptr, false);
            if (parsed.is_object() && parsed.contains("v")) out = std::move(parsed["v"]);
            bson_free(text);
        }
    }
    bson_destroy(&tmp);
    return out;
}

json::Value value_of(const bson_iter_t* it) {
    switch (bson_iter_type(it)) {
        case BSON_TYPE_DOUBLE:
            return bson_iter_double(it);
        case BSON_TYPE_UTF8: {
            uint32_t n = 0;
            const char* s = bson_iter_utf8(it, &n);
            return std::string(s, n);
        }
        case BSON_TYPE_DOCUMENT:
            return document_value(*it, false);
        case BSON_TYPE_ARRAY:
            return document_value(*it, true);
        case BSON_TYPE_BINARY: {
            bson_subtype_t subtype;
            uint32_t n = 0;
            const uint8_t* data = nullptr;
            bson_iter_binary(it, &subtype, &n, &data);
            // The binary subtype is dropped; only the base64 of the bytes is kept.
            return json::base64_encode(std::string_view(reinterpret_cast<const char*>(data), n));
        }
        case BSON_TYPE_OID: {
            // Room for 24 hex digits plus the terminating NUL that bson_oid_to_string writes.
            char hex[25];
            bson_oid_to_string(bson_iter_oid(it), hex);
            return std::string(hex, 24);
        }
        case BSON_TYPE_BOOL:
            return bson_iter_bool(it);
        case BSON_TYPE_DATE_TIME:
            // Milliseconds since the epoch become RFC 3339 text.
            return json::Time::from_unix_millis(bson_iter_date_time(it)).rfc3339();
        case BSON_TYPE_NULL:
            return nullptr;
        case BSON_TYPE_INT32:
            return bson_iter_int32(it);
        case BSON_TYPE_INT64:
            return bson_iter_int64(it);
        case BSON_TYPE_DECIMAL128: {
            bson_decimal128_t dec;
            bson_iter_decimal128(it, &dec);
            char text[BSON_DECIMAL128_STRING];
            // Text keeps the exact decimal digits, which a double would not.
            bson_decimal128_to_string(&dec, text);
            return std::string(text);
        }
        default:
            return extended_json(it);
    }
}

json::Value document_value(const bson_iter_t& parent, bool array) {
    json::Value out = array ? json::Value::array() : json::Value::object();
    bson_iter_t child;
    // A failed recursion gives an empty container. Array keys are ignored and only their order
    // kept, and a repeated object key keeps its last value.
    if (!bson_iter_recurse(&parent, &child)) return out;
    while (bson_iter_next(&child)) {
        if (array) {
            out.push_back(value_of(&child));
        } else {
            out[std::string(bson_iter_key(&child), bson_iter_key_len(&child))] = value_of(&child);
        }
    }
    return out;
}

int key_length(std::string_view key) { return static_cast<int>(key.size()); }

// With doubles, every integer becomes a double. Otherwise 5 is written as int32 and 3000000000,
// above INT32_MAX, as int64.
bool append_number(bson_t* doc, std::string_view key, std::int64_t v, JsonNumbers numbers) {
    if (numbers == JsonNumbers::doubles) return bson_append_double(doc, key.data(), key_length(key), static_cast<double>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) {
        return bson_append_int32(doc, key.data(), key_length(key), static_cast<std::int32_t>(v));
    }
    return bson_append_int64(doc, key.data(), key_length(key), v);
}

template <class J>
bool append_members(bson_t* doc, const J& value, JsonNumbers numbers);

template <class J>
bool append_value(bson_t* doc, std::string_view key, const J& v, JsonNumbers numbers) {
    // A key with a NUL byte is refused here rather than cut short by libbson.
    if (key.find('\0') != std::string_view::npos) return false;
    const char* k = key.data();
    const int n = key_length(key);
    switch (v.type()) {
        case J::value_t::object:
        case J::value_t::array: {
            bson_t child;
            const bool is_array = v.is_array();
            if (!(is_array ? bson_append_array_begin(doc, k, n, &child) : bson_append_document_begin(doc, k, n, &child))) {
                return false;
            }
            // The child is closed even when a member failed, so the parent stays well formed; the
            // member result still decides the return value.
            const bool ok = append_members(&child, v, numbers);
            return (is_array ? bson_append_array_end(doc, &child) : bson_append_document_end(doc, &child)) && ok;
        }
        case J::value_t::string: {
            const auto& s = v.template get_ref<const typename J::string_t&>();
            return bson_append_utf8(doc, k, n, s.data(), static_cast<int>(s.size()));
        }
        case J::value_t::boolean:
            return bson_append_bool(doc, k, n, v.template get<bool>());
        case J::value_t::number_integer:
            return append_number(doc, key, v.template get<std::int64_t>(), numbers);
        case J::value_t::number_unsigned: {
            const auto u = v.template get<std::uint64_t>();
            // Values above INT64_MAX, e.g. 18446744073709551615, only fit as a double and lose low
            // digits.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return append_number(doc, key, static_cast<std::int64_t>(u), numbers);
            return bson_append_double(doc, k, n, static_cast<double>(u));
        }
        case J::value_t::number_float:
            return bson_append_double(doc, k, n, v.template get<double>());
        case J::value_t::binary: {
            const auto& b = v.get_binary();
            return bson_append_binary(doc, k, n, BSON_SUBTYPE_BINARY, b.data(), static_cast<uint32_t>(b.size()));
        }
        case J::value_t::null:
        // A discarded value is written as null, like null itself.
        case J::value_t::discarded:
            return bson_append_null(doc, k, n);
    }
    return false;
}

template <class J>
bool append_members(bson_t* doc, const J& value, JsonNumbers numbers) {
    bool ok = true;
    if (value.is_array()) {
        std::size_t i = 0;
        // Array items get the keys "0", "1", .... Every item is tried, and ok turns false on any
        // failure.
        for (const auto& item : value) ok = append_value(doc, std::to_string(i++), item, numbers) && ok;
    } else {
        for (const auto& [key, item] : value.items()) ok = append_value(doc, key, item, numbers) && ok;
    }
    return ok;
}

template <class J>
Result<Bson> convert(const J& value, JsonNumbers numbers) {
    if (!value.is_object() && !value.is_array()) return fail("a document must be a JSON object or array");
    // Exceptions thrown while converting become the failure message.
    try {
        Bson doc;
        if (!append_members(doc.get(), value, numbers)) {
            return fail("cannot convert to BSON: a key holds a NUL byte or the document is too large");
        }
        return doc;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

// Always returns an object, so a BSON array at top level gives keys "0", "1", ...; a document the
// iterator cannot open gives an empty object.
json::Value to_json(const Bson& doc) {
    json::Value out = json::Value::object();
    bson_iter_t it;
    if (!bson_iter_init(&it, doc.get())) return out;
    while (bson_iter_next(&it)) out[std::string(bson_iter_key(&it), bson_iter_key_len(&it))] = value_of(&it);
    return out;
}

Result<Bson> to_bson(const json::Value& value, JsonNumbers numbers) { return convert(value, numbers); }

Result<Bson> to_bson(const json::OrderedValue& value, JsonNumbers numbers) { return convert(value, numbers); }

// Ordered parsing keeps member order in the document; a top level other than an object fails with
// a message naming its kind.
Result<Bson> document_from_json(std::string_view text, JsonNumbers numbers) {
    auto value = json::parse_ordered(text);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object())
        return fail(std::string("json: cannot unmarshal ") + json::kind_name(*value) + " into a document");
    return convert(*value, numbers);
}

// Reports only success or failure, as a bool, with no error text.
bool append_json(bson_t* doc, std::string_view key, const json::Value& value, JsonNumbers numbers) {
    return append_value(doc, key, value, numbers);
}

bool append_json(bson_t* doc, std::string_view key, const json::OrderedValue& value, JsonNumbers numbers) {
    return append_value(doc, key, value, numbers);
}

}  // namespace talora::db
