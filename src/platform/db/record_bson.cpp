/*
 * Holds the non-template helpers that the append_member and read_value templates call. The writers
 * append one typed member to a libbson document and refuse any key that contains a NUL byte. The
 * readers look at the type under a bson_iter_t and either extract the value or report that it does
 * not fit. Writer and Reader each keep only the first error, so the rest of a record is still
 * written or decoded. Reading errors name the member by its dotted key path, built from the
 * KeyPath chain only when an error occurs.
 */
#include "platform/db/record_bson.hpp"

#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "platform/db/bson_json.hpp"

namespace talora::db::record_doc {

namespace {

// libbson takes the key length explicitly, so a string_view key works without a terminating byte.
int key_length(std::string_view key) { return static_cast<int>(key.size()); }

// libbson would cut a key at a NUL byte; refuse it instead.
bool valid_key(std::string_view key) { return key.find('\0') == std::string_view::npos; }

// Names the BSON type that was actually found, for mismatch texts. Any type not listed gives
// "unknown type".
const char* type_name(bson_type_t t) {
    switch (t) {
        case BSON_TYPE_DOUBLE: return "double";
        case BSON_TYPE_UTF8: return "string";
        case BSON_TYPE_DOCUMENT: return "embedded document";
        case BSON_TYPE_ARRAY: return "array";
        case BSON_TYPE_BINARY: return "binary";
        case BSON_TYPE_UNDEFINED: return "undefined";
        case BSON_TYPE_OID: return "objectID";
        case BSON_TYPE_BOOL: return "boolean";
        case BSON_TYPE_DATE_TIME: return "UTC datetime";
        case BSON_TYPE_NULL: return "null";
        case BSON_TYPE_REGEX: return "regex";
        case BSON_TYPE_DBPOINTER: return "dbPointer";
        case BSON_TYPE_CODE: return "javascript";
        case BSON_TYPE_SYMBOL: return "symbol";
        case BSON_TYPE_CODEWSCOPE: return "code with scope";
        case BSON_TYPE_INT32: return "32-bit integer";
        case BSON_TYPE_TIMESTAMP: return "timestamp";
        case BSON_TYPE_INT64: return "64-bit integer";
        case BSON_TYPE_DECIMAL128: return "128-bit decimal";
        case BSON_TYPE_MINKEY: return "min key";
        case BSON_TYPE_MAXKEY: return "max key";
        default: return "unknown type";
    }
}

// Expected::range never gets here from mismatch, which writes its own text for it. It and any
// unlisted value give "the field".
const char* expected_name(Expected e) {
    switch (e) {
        case Expected::text: return "a string";
        case Expected::boolean: return "a boolean";
        case Expected::number: return "a float";
        case Expected::integer: return "an integer";
        case Expected::time: return "a time";
        case Expected::duration: return "a duration";
        case Expected::bytes: return "binary data";
        case Expected::array: return "an array";
        case Expected::document: return "a document";
        case Expected::range: break;
    }
    return "the field";
}

// Recurses to the root first, so keys come out outermost first. The root and any empty key add
// neither a key nor a dot. Example: root, then "items", then "0" gives "items.0".
void append_path(std::string& out, const KeyPath* p) {
    if (p == nullptr) return;
    append_path(out, p->parent);
    if (p->key.empty()) return;
    if (!out.empty()) out.push_back('.');
    out.append(p->key);
}

// Smallest millisecond count json::Time writes for the zero time.
constexpr std::int64_t zero_time_millis = -62135596800000;

}  // namespace

// Returns its argument so that it can wrap each append call. Only the first failing key is kept in
// error_; later failures still return false.
bool Writer::check(bool appended, std::string_view key) {
    if (!appended && error_.empty()) error_ = fmt::format("cannot append the member \"{}\"", key);
    return appended;
}

bool append_text(bson_t* doc, std::string_view key, std::string_view value) {
    return valid_key(key) &&
           bson_append_utf8(doc, key.data(), key_length(key), value.data(), static_cast<int>(value.size()));
}

bool append_integer(bson_t* doc, std::string_view key, std::int64_t value) {
    if (!valid_key(key)) return false;
    // Example: 2147483647 is written as int32 and 2147483648 as int64. read_integer accepts both
    // widths.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        return bson_append_int32(doc, key.data(), key_length(key), static_cast<std::int32_t>(value));
    }
    return bson_append_int64(doc, key.data(), key_length(key), value);
}

bool append_double(bson_t* doc, std::string_view key, double value) {
    return valid_key(key) && bson_append_double(doc, key.data(), key_length(key), value);
}

bool append_bool(bson_t* doc, std::string_view key, bool value) {
    return valid_key(key) && bson_append_bool(doc, key.data(), key_length(key), value);
}

bool append_time(bson_t* doc, std::string_view key, const json::Time& value) {
    return valid_key(key) && bson_append_date_time(doc, key.data(), key_length(key), value.unix_millis());
}

bool append_bytes(bson_t* doc, std::string_view key, std::string_view bytes) {
    return valid_key(key) && bson_append_binary(doc, key.data(), key_length(key), BSON_SUBTYPE_BINARY,
                                                reinterpret_cast<const uint8_t*>(bytes.data()),
                                                static_cast<uint32_t>(bytes.size()));
}

bool append_null(bson_t* doc, std::string_view key) {
    return valid_key(key) && bson_append_null(doc, key.data(), key_length(key));
}

bool append_oid(bson_t* doc, std::string_view key, std::string_view hex) {
    // When the text fails bson_oid_is_valid, the value-initialised oid is appended as it is
    // instead of failing.
    bson_oid_t oid{};
    // Reads exactly the 24 digits checked, so no terminated copy is needed.
    if (bson_oid_is_valid(hex.data(), hex.size())) bson_oid_init_from_string(&oid, hex.data());
    // The key is checked after the oid is parsed; a bad key returns false with nothing appended.
    return valid_key(key) && bson_append_oid(doc, key.data(), key_length(key), &oid);
}

// Generic values keep integers as integers: int32 when they fit.
bool append_generic(bson_t* doc, std::string_view key, const json::Value& value) {
    return append_json(doc, key, value, JsonNumbers::integers);
}

bool append_generic(bson_t* doc, std::string_view key, const json::OrderedValue& value) {
    return append_json(doc, key, value, JsonNumbers::integers);
}

// The child stays open inside doc until end_document is called on the same doc. append_member
// closes it before it appends anything else to doc.
bool begin_document(bson_t* doc, std::string_view key, bson_t* child) {
    return valid_key(key) && bson_append_document_begin(doc, key.data(), key_length(key), child);
}

bool begin_array(bson_t* doc, std::string_view key, bson_t* child) {
    return valid_key(key) && bson_append_array_begin(doc, key.data(), key_length(key), child);
}

bool end_document(bson_t* doc, bson_t* child) { return bson_append_document_end(doc, child); }

bool end_array(bson_t* doc, bson_t* child) { return bson_append_array_end(doc, child); }

// The index is narrowed to uint32. The view is built from key, which libbson may point somewhere
// other than buffer. Either way, buffer must outlive each use of the key, as the loop in
// append_member keeps it.
std::string_view index_key(std::size_t i, char (&buffer)[24]) {
    const char* key = nullptr;
    const std::size_t n = bson_uint32_to_string(static_cast<uint32_t>(i), &key, buffer, sizeof buffer);
    return std::string_view(key, n);
}

// Later mismatches are ignored, and the path is joined only here, so successful reads never build
// strings. Example: path tags.0, a double found, text expected gives "error decoding key tags.0:
// cannot decode double into a string".
void Reader::mismatch(const bson_iter_t* it, const KeyPath& where, Expected expected) {
    if (first_error_) return;
    std::string path;
    append_path(path, &where);
    if (expected == Expected::range) {
        first_error_ = Error{fmt::format("error decoding key {}: number out of range", path)};
        return;
    }
    first_error_ = Error{fmt::format("error decoding key {}: cannot decode {} into {}", path, type_name(bson_iter_type(it)),
                                     expected_name(expected))};
}

std::string_view key_of(const bson_iter_t* it) { return std::string_view(bson_iter_key(it), bson_iter_key_len(it)); }

// Undefined counts as null, so read_value empties the field instead of reporting a mismatch.
bool is_null(const bson_iter_t* it) {
    const auto t = bson_iter_type(it);
    return t == BSON_TYPE_NULL || t == BSON_TYPE_UNDEFINED;
}

bool read_text(const bson_iter_t* it, std::string& out) {
    uint32_t n = 0;
    switch (bson_iter_type(it)) {
        case BSON_TYPE_UTF8: {
            const char* s = bson_iter_utf8(it, &n);
            out.assign(s, n);
            return true;
        }
        case BSON_TYPE_SYMBOL: {
            const char* s = bson_iter_symbol(it, &n);
            out.assign(s, n);
            return true;
        }
        // Object ids are accepted as text: bson_oid_to_string writes 24 digits plus a terminator
        // into hex, and only the digits are kept.
        case BSON_TYPE_OID: {
            char hex[25];
            bson_oid_to_string(bson_iter_oid(it), hex);
            out.assign(hex, 24);
            return true;
        }
        default:
            return false;
    }
}

bool read_bool(const bson_iter_t* it, bool& out) {
    if (bson_iter_type(it) != BSON_TYPE_BOOL) return false;
    out = bson_iter_bool(it);
    return true;
}

bool read_double(const bson_iter_t* it, double& out) {
    switch (bson_iter_type(it)) {
        case BSON_TYPE_DOUBLE: out = bson_iter_double(it); return true;
        case BSON_TYPE_INT32: out = bson_iter_int32(it); return true;
        // int64 values above 2^53 may lose precision in the conversion to double.
        case BSON_TYPE_INT64: out = static_cast<double>(bson_iter_int64(it)); return true;
        default: return false;
    }
}

std::optional<std::int64_t> read_integer(const bson_iter_t* it) {
    switch (bson_iter_type(it)) {
        case BSON_TYPE_INT32: return bson_iter_int32(it);
        case BSON_TYPE_INT64: return bson_iter_int64(it);
        case BSON_TYPE_DOUBLE: {
            // Documents written by other tools often hold whole numbers as doubles.
            const double d = bson_iter_double(it);
            // The bounds are -2^63 inclusive and 2^63 exclusive, because 2^63 itself does not fit
            // in int64. Example: 3.0 gives 3, and 3.5 gives nullopt. NaN also fails, since
            // trunc(NaN) != NaN, and infinity fails the upper bound.
            if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

// Lets read_value tell a number that does not fit its field, reported as out of range, from a
// member of another type. Example: an int64 of 5000000000 read into an int32 field is a range
// error.
bool is_integer_type(const bson_iter_t* it) {
    const auto t = bson_iter_type(it);
    return t == BSON_TYPE_INT32 || t == BSON_TYPE_INT64 || t == BSON_TYPE_DOUBLE;
}

bool read_time(const bson_iter_t* it, json::Time& out) {
    if (bson_iter_type(it) != BSON_TYPE_DATE_TIME) return false;
    const std::int64_t ms = bson_iter_date_time(it);
    // The millisecond count that the writer produces for the zero time maps back to a default
    // json::Time, so the zero time survives a round trip.
    out = ms == zero_time_millis ? json::Time{} : json::Time::from_unix_millis(ms);
    return true;
}

bool read_bytes(const bson_iter_t* it, std::string& out) {
    if (bson_iter_type(it) != BSON_TYPE_BINARY) return false;
    bson_subtype_t subtype;
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    // The subtype is read but not checked, so binary data of any subtype is accepted.
    bson_iter_binary(it, &subtype, &n, &data);
    out.assign(reinterpret_cast<const char*>(data), n);
    return true;
}

json::Value read_generic(const bson_iter_t* it) {
    // The conversion of whole documents does the work: wrap the value in one.
    Bson wrapper;
    // The key "v" only names the value inside the wrapper. If the append fails, the result is a
    // JSON null, and if "v" is missing after conversion, a default json::Value is returned.
    if (!bson_append_iter(wrapper.get(), "v", 1, it)) return nullptr;
    json::Value converted = to_json(wrapper);
    auto found = converted.find("v");
    return found == converted.end() ? json::Value() : std::move(*found);
}

bool is_document(const bson_iter_t* it) { return bson_iter_type(it) == BSON_TYPE_DOCUMENT; }

bool is_array(const bson_iter_t* it) { return bson_iter_type(it) == BSON_TYPE_ARRAY; }

}  // namespace talora::db::record_doc
