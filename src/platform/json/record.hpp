/*
 * Compile-time machinery that turns any type with a static json_fields() tuple into JSON and back.
 * Encoding goes through `append`, which picks a branch by member type with if constexpr. It
 * recurses into records, optionals, vectors and string-keyed maps, and writes straight into one
 * output string. Decoding parses the text with parse_ordered, then `decode_value` walks the parsed
 * tree alongside the target object and writes into its existing members, so members absent from
 * the JSON keep their prior values. Type mismatches do not stop decoding: `DecodeContext` keeps
 * only the first error, which `decode` and `decode_from` return.
 */
#pragma once
// Records describe their members once and get both JSON directions from it:
//
//   struct Mensajes {
//       std::string Msj; int64_t Tipo = 0; ...
//       static constexpr auto json_fields() {
//           return std::tuple{json::field("msj", &Mensajes::Msj), json::field("tipo", &Mensajes::Tipo)};
//       }
//   };
//
// Encoding writes the members in declaration order under their keys (skipping
// empty ones marked omit_empty); decoding matches keys exactly first, then
// without regard to letter case, ignores unknown keys, and leaves a member
// whose JSON type does not fit untouched (the first such error is returned).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/time.hpp"
#include "platform/json/writer.hpp"

namespace talora::json {

// A JSON text written as it is (already encoded by someone else).
struct Raw {
    // JSON text emitted as is when encoding; an empty text is written as null.
    std::string text;
};

// Bytes written as base64 text.
struct Bytes {
    // Encoded as padded standard base64 inside a JSON string; when decoding, invalid base64 leaves
    // this unchanged.
    std::string data;
};

// Describes one member: a pointer to it, plus its keys and flags. Each builder method returns a
// modified copy, so constexpr chains like field("a", &R::A).omit_empty().json_only() compose.
template <class C, class M>
struct Field {
    std::string_view key;      // JSON key
    // The JSON encoder and decoder in this header read key, member, omit_empty_json and in_json;
    // they do not read doc_key, omit_empty_doc or in_doc.
    std::string_view doc_key;  // key in documents of the system database
    M C::*member;
    bool omit_empty_json = false;
    bool omit_empty_doc = false;
    // When false, the member is neither written nor matched while decoding.
    bool in_json = true;
    bool in_doc = true;

    constexpr Field omit_empty() const { auto f = *this; f.omit_empty_json = f.omit_empty_doc = true; return f; }
    constexpr Field omit_empty_in_json() const { auto f = *this; f.omit_empty_json = true; return f; }
    constexpr Field omit_empty_in_doc() const { auto f = *this; f.omit_empty_doc = true; return f; }
    constexpr Field doc(std::string_view k) const { auto f = *this; f.doc_key = k; return f; }
    constexpr Field json_only() const { auto f = *this; f.in_doc = false; return f; }
    constexpr Field doc_only() const { auto f = *this; f.in_json = false; return f; }
};

// doc_key starts out equal to key until doc() replaces it.
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return Field<C, M>{key, key, member};
}

// Any type with a static json_fields() counts as a record. The tuple's elements need key, member,
// in_json and omit_empty_json for the encoder and decoder to compile.
template <class T>
concept Record = requires { T::json_fields(); };

// These traits let is_empty, append and decode_value recognise vectors, optionals and std::map
// with std::string keys, whatever their element type.
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T, class C, class A> struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// ---------------------------------------------------------------- emptiness

template <class T>
bool is_empty(const T& v) {
    // For omit_empty, these count as empty: zero numbers, false, empty strings and containers, an
    // empty optional, null values, zero durations and empty Bytes or Raw. Records and Time values
    // are never omitted.
    if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == T{};
    else if constexpr (std::is_same_v<T, Duration>) return v.count() == 0;
    else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, OrderedValue>) return v.is_null();
    else if constexpr (std::is_same_v<T, Bytes>) return v.data.empty();
    else if constexpr (std::is_same_v<T, Raw>) return v.text.empty();
    else if constexpr (is_vector<T>::value || is_string_map<T>::value) return v.empty();
    else if constexpr (is_optional<T>::value) return !v.has_value();
    else return false;  // records and times are never empty
}

// ---------------------------------------------------------------- encoding

template <class T>
void append(std::string& out, const T& v);

template <Record T>
void append_record(std::string& out, const T& rec) {
    // Writes "{" and then each included member as key:value. first tracks when a comma is needed,
    // so skipped members never leave stray commas. The comma fold runs the lambdas left to right,
    // which keeps declaration order.
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!f.in_json) return;
                    const auto& m = rec.*(f.member);
                    if (f.omit_empty_json && is_empty(m)) return;
                    if (!first) out.push_back(',');
                    first = false;
                    append_string(out, f.key);
                    out.push_back(':');
                    append(out, m);
                }(),
                ...);
        },
        T::json_fields());
    out.push_back('}');
}

template <class T>
void append(std::string& out, const T& v) {
    // One branch per supported type is chosen at compile time, and an unsupported type stops at
    // the static_assert. float has its own writer, while other floating types go through double.
    if constexpr (Record<T>) append_record(out, v);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) append_string(out, v);
    else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
    else if constexpr (std::is_same_v<T, float>) append_float(out, v);
    else if constexpr (std::is_floating_point_v<T>) append_double(out, static_cast<double>(v));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) append_int(out, v);
    else if constexpr (std::is_integral_v<T>) append_uint(out, v);
    else if constexpr (std::is_same_v<T, Time>) {
        // Time values are written as quoted RFC 3339 text, and durations as their integer count().
        out.push_back('"');
        v.append_rfc3339(out);
        out.push_back('"');
    } else if constexpr (std::is_same_v<T, Duration>) append_int(out, v.count());
    else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, OrderedValue>) append_value(out, v);
    else if constexpr (std::is_same_v<T, Raw>) out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
    else if constexpr (std::is_same_v<T, Bytes>) {
        out.push_back('"');
        base64_append(out, v.data);
        out.push_back('"');
    } else if constexpr (is_optional<T>::value) {
        // An empty optional is written as null, and a present one as its contained value.
        if (v) append(out, *v);
        else out += "null";
    } else if constexpr (is_vector<T>::value) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            append(out, e);
        }
        out.push_back(']');
    } else if constexpr (is_string_map<T>::value) {
        // std::map iterates in ascending byte order of the keys.
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, k);
            out.push_back(':');
            append(out, e);
        }
        out.push_back('}');
    } else {
        static_assert(sizeof(T) == 0, "type has no JSON form");
    }
}

template <class T>
std::string encode(const T& v) {
    // Returns a fresh string; append adds to an existing one.
    std::string out;
    append(out, v);
    return out;
}

// ---------------------------------------------------------------- decoding

struct DecodeContext {
    // Holds only the first failure and drops later ones; an empty Status means every member
    // decoded.
    Status first_error;
    // The message names the JSON kind found, the key and the expected type. For example, a string
    // in key "tipo" of an int64_t member gives "json: cannot unmarshal string into field tipo of
    // type int".
    void mismatch(const OrderedValue& v, std::string_view where, std::string_view type) {
        if (first_error) return;
        first_error = Error{"json: cannot unmarshal " + std::string(kind_name(v)) + " into field " + std::string(where) +
                            " of type " + std::string(type)};
    }
};

// Used only in the second, case-insensitive pass over the keys.
bool keys_equal_fold(std::string_view a, std::string_view b);

template <class T>
void decode_value(const OrderedValue& v, T& out, DecodeContext& ctx, std::string_view where);

template <Record T>
void decode_record(const OrderedValue& v, T& rec, DecodeContext& ctx, std::string_view where) {
    // A null leaves the whole record unchanged.
    if (v.is_null()) return;
    if (!v.is_object()) {
        ctx.mismatch(v, where, "object");
        return;
    }
    constexpr auto fields = T::json_fields();
    // For each JSON member, in the order read, at most one field is set. If two JSON keys
    // differing only in case both fold-match the same field, both are decoded into it in object
    // order.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        // Exact key first, then the first member whose key matches without case.
        bool done = false;
        // The first pass tries exact keys among fields with in_json. Once one field matches, done
        // makes the conditional skip every later field.
        std::apply([&](const auto&... f) { ((!done && f.in_json && f.key == key ? (decode_value(it.value(), rec.*(f.member), ctx, f.key), done = true) : false), ...); }, fields);
        if (done) continue;
        // The second pass runs only when no key matched exactly, and it picks the first field in
        // declaration order whose key matches without regard to case. If nothing matches, the JSON
        // key is ignored.
        std::apply([&](const auto&... f) { ((!done && f.in_json && keys_equal_fold(f.key, key) ? (decode_value(it.value(), rec.*(f.member), ctx, f.key), done = true) : false), ...); }, fields);
    }
}

// Order matters here. Records, Value, OrderedValue and Raw are handled before the null check, so
// they see the null themselves. Every other type keeps its member unchanged on null, except that
// an optional is reset.
template <class T>
void decode_value(const OrderedValue& v, T& out, DecodeContext& ctx, std::string_view where) {
    using nlohmann::json;
    if constexpr (Record<T>) {
        decode_record(v, out, ctx, where);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = to_generic(v);
    } else if constexpr (std::is_same_v<T, OrderedValue>) {
        out = v;
    } else if constexpr (std::is_same_v<T, Raw>) {
        out.text = to_text(v);
    } else if (v.is_null()) {
        // null leaves the member as it was
        if constexpr (is_optional<T>::value) out.reset();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) out = v.get_ref<const std::string&>();
        else ctx.mismatch(v, where, "string");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) out = v.get<bool>();
        else ctx.mismatch(v, where, "bool");
    } else if constexpr (std::is_floating_point_v<T>) {
        // Any JSON number, integer or not, is read as double and then cast to T.
        if (v.is_number()) out = static_cast<T>(v.get<double>());
        else ctx.mismatch(v, where, "float64");
    } else if constexpr (std::is_integral_v<T>) {
        // Only integer literals that fit the member are accepted.
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            const int64_t x = v.get<int64_t>();
            // Signed literals must fit T; e.g. -1 into uint32_t fails std::in_range and reports
            // "uint", and the member keeps its value. A float literal such as 1.0 falls to the
            // last branch and is refused.
            if (std::in_range<T>(x)) out = static_cast<T>(x);
            else ctx.mismatch(v, where, std::is_signed_v<T> ? "int" : "uint");
        } else if (v.is_number_unsigned()) {
            const uint64_t x = v.get<uint64_t>();
            // Unsigned literals get the same check; e.g. 300 into uint8_t is out of range.
            if (std::in_range<T>(x)) out = static_cast<T>(x);
            else ctx.mismatch(v, where, std::is_signed_v<T> ? "int" : "uint");
        } else {
            ctx.mismatch(v, where, std::is_signed_v<T> ? "int" : "uint");
        }
    } else if constexpr (std::is_same_v<T, Time>) {
        if (v.is_string()) {
            // A string that is not valid RFC 3339 records the parser's own error, if it is the
            // first error, and leaves the member unchanged.
            auto t = Time::parse_rfc3339(v.get_ref<const std::string&>());
            if (t) out = *t;
            else if (!ctx.first_error) ctx.first_error = t.error();
        } else {
            ctx.mismatch(v, where, "time");
        }
    } else if constexpr (std::is_same_v<T, Duration>) {
        // An integer literal is taken as the count; float literals are refused.
        if (v.is_number_integer()) out = Duration(v.get<int64_t>());
        else ctx.mismatch(v, where, "duration");
    } else if constexpr (std::is_same_v<T, Bytes>) {
        if (v.is_string()) {
            auto d = base64_decode(v.get_ref<const std::string&>());
            // On invalid base64, out.data stays unchanged, even though base64_decode returns the
            // bytes decoded before the bad character.
            if (d.ok) out.data = std::move(d.bytes);
            else if (!ctx.first_error) ctx.first_error = Error{"illegal base64 data in field " + std::string(where)};
        } else {
            ctx.mismatch(v, where, "bytes");
        }
    } else if constexpr (is_optional<T>::value) {
        // Decodes into a fresh default value and then stores it, so a present optional is replaced
        // rather than merged into. If the inner decode mismatches, the optional still becomes
        // present, holding that default.
        typename T::value_type inner{};
        decode_value(v, inner, ctx, where);
        out = std::move(inner);
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array()) {
            ctx.mismatch(v, where, "array");
            return;
        }
        // Vectors are replaced as a whole. Each element starts default-constructed, so an element
        // of the wrong type stays default while the error is recorded.
        out.clear();
        out.reserve(v.size());
        for (const auto& e : v) {
            out.emplace_back();
            decode_value(e, out.back(), ctx, where);
        }
    } else if constexpr (is_string_map<T>::value) {
        if (!v.is_object()) {
            ctx.mismatch(v, where, "map");
            return;
        }
        // Maps are merged: keys absent from the JSON stay, and out[key] decodes into any existing
        // entry, so a record entry keeps the members the JSON lacks.
        for (auto it = v.begin(); it != v.end(); ++it) decode_value(it.value(), out[it.key()], ctx, where);
    } else {
        static_assert(sizeof(T) == 0, "type has no JSON form");
    }
}

// Decodes a value that was already read.
template <class T>
Status decode_from(const OrderedValue& v, T& out) {
    DecodeContext ctx;
    // Top-level errors name "value", while nested errors name only the innermost field key.
    decode_value(v, out, ctx, "value");
    return ctx.first_error;
}

// Text that is not valid JSON decodes nothing and returns the syntax error.
template <class T>
Status decode(std::string_view text, T& out) {
    auto v = parse_ordered(text);
    // Syntax and depth errors from parse_ordered return before out is touched.
    if (!v) return v.error();
    return decode_from(*v, out);
}

}  // namespace talora::json
