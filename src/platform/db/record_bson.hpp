#pragma once
// Described records (json_fields, see platform/json/record.hpp) as documents
// of the system database and back, under their document keys.
//
// Record -> document: every field with in_doc, in declaration order, under its
// document key; documents have no omission rule except for fields marked
// omit_empty_in_doc. Texts as strings; integers of any width as int32 when
// they fit, else int64 (read back from either width); floats as doubles;
// json::Time as a datetime (milliseconds, the zero time as year 1);
// durations as integer nanoseconds; bytes as binary; nested records and
// string maps as subdocuments; lists as arrays (an empty list as []);
// optional values as null when empty; generic values as their BSON form.
//
// Document -> record: each member matches the field with exactly its
// document key, otherwise the first field whose document key matches without
// regard to letter case; unknown members are ignored. Integers accept int32,
// int64 and doubles without a fraction that fit the field; floats accept any
// number; texts accept strings (and object ids as their hexadecimal digits);
// times accept datetimes; generic values take the form of bson_json.hpp's
// to_json (members sorted, also for json::OrderedValue). null empties the
// field. A member of the wrong type
// leaves its field empty, the rest is decoded, and the first such error is
// returned ("error decoding key a.b: cannot decode string into an integer").
#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/db/bson.hpp"
#include "platform/error.hpp"
#include "platform/json/record.hpp"

namespace talora::db {

// A member kept as an object id: written as one (the zero id when `hex` is
// not 24 hexadecimal digits), read from an object id or a text.
struct ObjectId {
    std::string hex;
};

namespace record_doc {

// ---------------------------------------------------------------- writing

class Writer {
public:
    // The first member that could not be appended.
    bool check(bool appended, std::string_view key);
    const std::string& error() const noexcept { return error_; }

private:
    std::string error_;
};

bool append_text(bson_t* doc, std::string_view key, std::string_view value);
bool append_integer(bson_t* doc, std::string_view key, std::int64_t value);
bool append_double(bson_t* doc, std::string_view key, double value);
bool append_bool(bson_t* doc, std::string_view key, bool value);
bool append_time(bson_t* doc, std::string_view key, const json::Time& value);
bool append_bytes(bson_t* doc, std::string_view key, std::string_view bytes);
bool append_null(bson_t* doc, std::string_view key);
bool append_oid(bson_t* doc, std::string_view key, std::string_view hex);
bool append_generic(bson_t* doc, std::string_view key, const json::Value& value);
bool append_generic(bson_t* doc, std::string_view key, const json::OrderedValue& value);
bool begin_document(bson_t* doc, std::string_view key, bson_t* child);
bool begin_array(bson_t* doc, std::string_view key, bson_t* child);
bool end_document(bson_t* doc, bson_t* child);
bool end_array(bson_t* doc, bson_t* child);
// "0", "1", ... for array members.
std::string_view index_key(std::size_t i, char (&buffer)[24]);

template <class T>
bool append_member(bson_t* doc, std::string_view key, const T& v, Writer& w);

template <json::Record T>
bool append_fields(bson_t* doc, const T& rec, Writer& w) {
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!f.in_doc) return;
                    const auto& m = rec.*(f.member);
                    if (f.omit_empty_doc && json::is_empty(m)) return;
                    ok = append_member(doc, f.doc_key, m, w) && ok;
                }(),
                ...);
        },
        T::json_fields());
    return ok;
}

template <class T>
bool append_member(bson_t* doc, std::string_view key, const T& v, Writer& w) {
    if constexpr (json::Record<T>) {
        bson_t child;
        if (!w.check(begin_document(doc, key, &child), key)) return false;
        const bool ok = append_fields(&child, v, w);
        return w.check(end_document(doc, &child), key) && ok;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return w.check(append_text(doc, key, v), key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return w.check(append_bool(doc, key, v), key);
    } else if constexpr (std::is_floating_point_v<T>) {
        return w.check(append_double(doc, key, static_cast<double>(v)), key);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T>) {
            if (!std::in_range<std::int64_t>(v)) return w.check(false, key);
        }
        return w.check(append_integer(doc, key, static_cast<std::int64_t>(v)), key);
    } else if constexpr (std::is_same_v<T, json::Time>) {
        return w.check(append_time(doc, key, v), key);
    } else if constexpr (std::is_same_v<T, json::Duration>) {
        return w.check(append_integer(doc, key, v.count()), key);
    } else if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::OrderedValue>) {
        return w.check(append_generic(doc, key, v), key);
    } else if constexpr (std::is_same_v<T, json::Bytes>) {
        return w.check(append_bytes(doc, key, v.data), key);
    } else if constexpr (std::is_same_v<T, ObjectId>) {
        return w.check(append_oid(doc, key, v.hex), key);
    } else if constexpr (json::is_optional<T>::value) {
        if (!v) return w.check(append_null(doc, key), key);
        return append_member(doc, key, *v, w);
    } else if constexpr (json::is_vector<T>::value) {
        bson_t child;
        if (!w.check(begin_array(doc, key, &child), key)) return false;
        bool ok = true;
        char buffer[24];
        for (std::size_t i = 0; i < v.size(); ++i) ok = append_member(&child, index_key(i, buffer), v[i], w) && ok;
        return w.check(end_array(doc, &child), key) && ok;
    } else if constexpr (json::is_string_map<T>::value) {
        bson_t child;
        if (!w.check(begin_document(doc, key, &child), key)) return false;
        bool ok = true;
        for (const auto& [k, e] : v) ok = append_member(&child, k, e, w) && ok;
        return w.check(end_document(doc, &child), key) && ok;
    } else {
        static_assert(sizeof(T) == 0, "type has no document form");
    }
}

// ---------------------------------------------------------------- reading

// The keys from the document down to a member, joined with dots only when an
// error is reported.
struct KeyPath {
    const KeyPath* parent = nullptr;
    std::string_view key;
};

// What a field of the record expects, for error texts.
enum class Expected { text, boolean, number, integer, time, duration, bytes, array, document, range };

class Reader {
public:
    void mismatch(const bson_iter_t* it, const KeyPath& where, Expected expected);
    Status& first_error() noexcept { return first_error_; }

private:
    Status first_error_;
};

std::string_view key_of(const bson_iter_t* it);
bool is_null(const bson_iter_t* it);
bool read_text(const bson_iter_t* it, std::string& out);
bool read_bool(const bson_iter_t* it, bool& out);
bool read_double(const bson_iter_t* it, double& out);
// The value when it is an integer, or a double without fraction within int64.
std::optional<std::int64_t> read_integer(const bson_iter_t* it);
bool is_integer_type(const bson_iter_t* it);
bool read_time(const bson_iter_t* it, json::Time& out);
bool read_bytes(const bson_iter_t* it, std::string& out);
json::Value read_generic(const bson_iter_t* it);
bool is_document(const bson_iter_t* it);
bool is_array(const bson_iter_t* it);

template <class T>
void read_value(const bson_iter_t* it, T& out, Reader& r, const KeyPath& where);

// `members` is positioned before the first member of a (sub)document.
template <json::Record T>
void read_fields(bson_iter_t& members, T& rec, Reader& r, const KeyPath& where) {
    constexpr auto fields = T::json_fields();
    while (bson_iter_next(&members)) {
        const std::string_view key = key_of(&members);
        const KeyPath path{&where, key};
        bool done = false;
        std::apply(
            [&](const auto&... f) {
                ((!done && f.in_doc && f.doc_key == key ? (read_value(&members, rec.*(f.member), r, path), done = true)
                                                        : false),
                 ...);
            },
            fields);
        if (done) continue;
        std::apply(
            [&](const auto&... f) {
                ((!done && f.in_doc && json::keys_equal_fold(f.doc_key, key)
                      ? (read_value(&members, rec.*(f.member), r, path), done = true)
                      : false),
                 ...);
            },
            fields);
    }
}

template <class T>
void read_value(const bson_iter_t* it, T& out, Reader& r, const KeyPath& where) {
    if (is_null(it)) {
        out = T{};
        return;
    }
    auto wrong = [&](Expected e) {
        out = T{};
        r.mismatch(it, where, e);
    };
    if constexpr (json::Record<T>) {
        bson_iter_t members;
        if (!is_document(it) || !bson_iter_recurse(it, &members)) return wrong(Expected::document);
        read_fields(members, out, r, where);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!read_text(it, out)) wrong(Expected::text);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!read_bool(it, out)) wrong(Expected::boolean);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        if (read_double(it, d)) out = static_cast<T>(d);
        else wrong(Expected::number);
    } else if constexpr (std::is_integral_v<T>) {
        const auto n = read_integer(it);
        if (n && std::in_range<T>(*n)) out = static_cast<T>(*n);
        else wrong(n || is_integer_type(it) ? Expected::range : Expected::integer);
    } else if constexpr (std::is_same_v<T, json::Time>) {
        if (!read_time(it, out)) wrong(Expected::time);
    } else if constexpr (std::is_same_v<T, json::Duration>) {
        const auto n = read_integer(it);
        if (n) out = json::Duration(*n);
        else wrong(Expected::duration);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        out = read_generic(it);
    } else if constexpr (std::is_same_v<T, json::OrderedValue>) {
        out = json::OrderedValue(read_generic(it));
    } else if constexpr (std::is_same_v<T, json::Bytes>) {
        if (!read_bytes(it, out.data)) wrong(Expected::bytes);
    } else if constexpr (std::is_same_v<T, ObjectId>) {
        if (!read_text(it, out.hex)) wrong(Expected::text);
    } else if constexpr (json::is_optional<T>::value) {
        typename T::value_type inner{};
        read_value(it, inner, r, where);
        out = std::move(inner);
    } else if constexpr (json::is_vector<T>::value) {
        bson_iter_t members;
        if (!is_array(it) || !bson_iter_recurse(it, &members)) return wrong(Expected::array);
        out.clear();
        while (bson_iter_next(&members)) {
            out.emplace_back();
            read_value(&members, out.back(), r, KeyPath{&where, key_of(&members)});
        }
    } else if constexpr (json::is_string_map<T>::value) {
        bson_iter_t members;
        if (!is_document(it) || !bson_iter_recurse(it, &members)) return wrong(Expected::document);
        out.clear();
        while (bson_iter_next(&members)) {
            const std::string_view key = key_of(&members);
            read_value(&members, out[std::string(key)], r, KeyPath{&where, key});
        }
    } else {
        static_assert(sizeof(T) == 0, "type has no document form");
    }
}

}  // namespace record_doc

// The record as a document. Fails only when a member cannot be appended (a
// key or map key with a NUL byte, an unsigned value beyond int64, a document
// beyond BSON's size limit).
template <json::Record T>
Result<Bson> to_document(const T& rec) {
    Bson doc;
    record_doc::Writer w;
    if (!record_doc::append_fields(doc.get(), rec, w)) return fail(w.error());
    return doc;
}

// Fills `rec` from the members of `doc` (see the rules above); returns the
// first type error.
template <json::Record T>
Status from_document(const bson_t* doc, T& rec) {
    record_doc::Reader r;
    bson_iter_t members;
    if (bson_iter_init(&members, doc)) record_doc::read_fields(members, rec, r, record_doc::KeyPath{});
    return std::move(r.first_error());
}

template <json::Record T>
Status from_document(const Bson& doc, T& rec) {
    return from_document(doc.get(), rec);
}

}  // namespace talora::db
