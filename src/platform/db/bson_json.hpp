#pragma once
// BSON documents as the server's generic JSON values and back.
//
// BSON -> JSON (members in ascending byte order, as generic documents are
// written): object ids as their 24 lower-case hexadecimal digits; dates as
// RFC 3339 text in local time (milliseconds, trailing zeros dropped, "Z" for
// UTC); int32 and int64 as integers; doubles as floats; booleans, null,
// strings, arrays and nested documents as themselves; binary data as standard
// base64 text; decimal128 as its text; every other type (regular
// expressions, timestamps, min/max keys, code...) as its canonical Extended
// JSON value, e.g. {"$timestamp": {"t": 1, "i": 2}}.
#include "platform/db/bson.hpp"
#include "platform/error.hpp"
#include "platform/json/writer.hpp"

namespace talora::db {

json::Value to_json(const Bson& doc);

// How JSON numbers become BSON numbers.
enum class JsonNumbers {
    // Every number a double: what a generic decoding gives (filters,
    // projections and bodies read as member maps).
    doubles,
    // Integer literals int32 when they fit, else int64 (beyond int64: double);
    // literals with a fraction or exponent double.
    integers,
};

// The value must be an object (a document) or an array (keys "0", "1", ...).
// Objects of json::Value come in ascending key order, those of
// json::OrderedValue in the order read (use it where order matters: sort
// orders, records). Binary values become BSON binary, subtype 0.
Result<Bson> to_bson(const json::Value& value, JsonNumbers numbers);
Result<Bson> to_bson(const json::OrderedValue& value, JsonNumbers numbers);

// A JSON text that must hold one object (filters, projections, updates). The
// error is the reader's, or "json: cannot unmarshal <kind> into a document".
Result<Bson> document_from_json(std::string_view text, JsonNumbers numbers);

// Appends one generic value under `key`; false when it cannot be written
// (a key holding a NUL byte, or the document grew too large).
bool append_json(bson_t* doc, std::string_view key, const json::Value& value, JsonNumbers numbers);
bool append_json(bson_t* doc, std::string_view key, const json::OrderedValue& value, JsonNumbers numbers);

}  // namespace talora::db
