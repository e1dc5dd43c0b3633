#pragma once
// BSON documents for the MongoDB wrapper: an owning handle of bson_t, and a
// builder for the server's own records (members in a fixed order, dates as
// BSON datetimes with millisecond precision).
#include <bson/bson.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/time.hpp"

namespace talora::db {

class Bson {
public:
    Bson();                         // an empty document
    explicit Bson(bson_t* owned);   // takes a document from bson_new*/bson_copy
    static Bson copy_of(const bson_t* doc);
    Bson(const Bson& other);
    Bson& operator=(const Bson& other);
    Bson(Bson&& other) noexcept;
    Bson& operator=(Bson&& other) noexcept;
    ~Bson();

    const bson_t* get() const noexcept { return doc_; }
    bson_t* get() noexcept { return doc_; }
    bool empty() const noexcept { return bson_empty(doc_); }
    bool has(std::string_view key) const;

    // Extended JSON text, canonical or relaxed, members in the order written;
    // a top-level array becomes a document with the keys "0", "1", ... (the
    // shape an aggregation pipeline takes). The error is libbson's text.
    static Result<Bson> from_extended_json(std::string_view text);
    std::string to_canonical_json() const;
    std::string to_relaxed_json() const;

private:
    bson_t* doc_;
};

// Appends members in call order. A failed append (a key with a NUL byte, a
// document beyond BSON's size limit) makes finish() fail.
class BsonBuilder {
public:
    BsonBuilder& append_string(std::string_view key, std::string_view value);
    BsonBuilder& append_int32(std::string_view key, std::int32_t value);
    BsonBuilder& append_int64(std::string_view key, std::int64_t value);
    BsonBuilder& append_double(std::string_view key, double value);
    BsonBuilder& append_bool(std::string_view key, bool value);
    BsonBuilder& append_null(std::string_view key);
    // A BSON datetime: milliseconds since the epoch (finer digits dropped).
    BsonBuilder& append_datetime(std::string_view key, const json::Time& value);
    BsonBuilder& append_datetime_millis(std::string_view key, std::int64_t millis);
    // An object id from its 24 hexadecimal digits.
    BsonBuilder& append_oid(std::string_view key, std::string_view hex);
    BsonBuilder& append_document(std::string_view key, const Bson& value);
    BsonBuilder& append_array(std::string_view key, std::span<const Bson> documents);
    BsonBuilder& append_array(std::string_view key, std::span<const std::string> texts);

    Result<Bson> finish();

private:
    void check(bool appended, std::string_view key);

    Bson doc_;
    std::string error_;
};

// {"$set": fields}: the update of Upsert and of the record updates.
Bson set_update(const Bson& fields);

}  // namespace talora::db
