#pragma once
// Values as the SQL drivers hand them over. The kind of a value is part of the
// behaviour: result shaping decides header types and JSON forms by it, so each
// driver documents which kind each column type gets (see sql_open.hpp).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace talora::db {

// Raw bytes (bytea, binary columns, and everything a driver hands over as
// undecoded text bytes: numeric, char(n), the MySQL text protocol...).
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// Values with no kind of their own in the model: booleans and date/times keep
// what is needed to render them later (`flag` as JSON true/false, `text` as
// RFC 3339 with up to nine fractional digits, "Z" or "+hh:mm"); anything else
// (an unsigned integer beyond 64-bit signed range, an interval...) keeps the
// driver's text in `text`.
struct Other {
    enum class Type { boolean, date_time, unknown };
    Type type = Type::unknown;
    bool flag = false;
    std::string text;
    bool operator==(const Other&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

// null, 32/64-bit integer, 32/64-bit float, text, raw bytes, other.
using Value = std::variant<Null, std::int32_t, std::int64_t, float, double, std::string, Bytes, Other>;

inline bool is_null(const Value& v) noexcept { return std::holds_alternative<Null>(v); }

inline Value boolean_value(bool b) { return Other{Other::Type::boolean, b, {}}; }

using Row = std::vector<Value>;

struct ResultSet {
    std::vector<std::string> columns;  // statement order
    std::vector<Row> rows;             // each as long as `columns`
};

struct ExecResult {
    std::int64_t last_insert_id = 0;  // 0 when the driver reports none
    std::int64_t rows_affected = 0;
};

}  // namespace talora::db
