/*
 * Wraps libbson documents. Bson owns exactly one bson_t, created by bson_new or bson_copy and
 * released by bson_destroy, and a null input or a move leaves a fresh empty document in place of a
 * null pointer. Copies are deep, through bson_copy. BsonBuilder appends into its own Bson in call
 * order and passes each libbson result to check(), which keeps the first failure in error_.
 * finish() then returns either that error or the built document. set_update wraps a document under
 * "$set".
 */
#include "platform/db/bson.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace talora::db {

namespace {

// libbson takes key lengths as int.
int key_length(std::string_view key) { return static_cast<int>(key.size()); }

// Copies the rendered text and frees it with bson_free; a null result gives an empty string.
std::string take_json(char* text, std::size_t length) {
    if (!text) return {};
    std::string out(text, length);
    bson_free(text);
    return out;
}

}  // namespace

Bson::Bson() : doc_(bson_new()) {}

Bson::Bson(bson_t* owned) : doc_(owned ? owned : bson_new()) {}

Bson Bson::copy_of(const bson_t* doc) { return Bson(bson_copy(doc)); }

Bson::Bson(const Bson& other) : doc_(bson_copy(other.doc_)) {}

Bson& Bson::operator=(const Bson& other) {
    if (this != &other) {
        bson_t* copy = bson_copy(other.doc_);
        bson_destroy(doc_);
        doc_ = copy;
    }
    return *this;
}

// A moved-from document is empty, not null: every member function stays valid.
Bson::Bson(Bson&& other) noexcept : doc_(std::exchange(other.doc_, bson_new())) {}

// The old document moves to other and is destroyed along with it.
Bson& Bson::operator=(Bson&& other) noexcept {
    std::swap(doc_, other.doc_);
    return *this;
}

Bson::~Bson() { bson_destroy(doc_); }

// Searches only top-level keys, by explicit length, so key need not end in a NUL.
bool Bson::has(std::string_view key) const {
    bson_iter_t it;
    return bson_iter_init(&it, doc_) && bson_iter_find_w_len(&it, key.data(), key_length(key));
}

// The length is passed explicitly, so text need not be NUL-terminated.
Result<Bson> Bson::from_extended_json(std::string_view text) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (!doc) return fail(error.message);
    return Bson(doc);
}

std::string Bson::to_canonical_json() const {
    std::size_t n = 0;
    char* text = bson_as_canonical_extended_json(doc_, &n);
    return take_json(text, n);
}

std::string Bson::to_relaxed_json() const {
    std::size_t n = 0;
    char* text = bson_as_relaxed_extended_json(doc_, &n);
    return take_json(text, n);
}

// Keeps only the first failure; later ones leave error_ as is. Keys with an embedded NUL are
// refused even when libbson reports success.
void BsonBuilder::check(bool appended, std::string_view key) {
    // libbson would write a key with a NUL byte as a shorter one
    if ((!appended || key.find('\0') != std::string_view::npos) && error_.empty()) error_ = fmt::format("cannot append the member \"{}\"", key);
}

BsonBuilder& BsonBuilder::append_string(std::string_view key, std::string_view value) {
    check(bson_append_utf8(doc_.get(), key.data(), key_length(key), value.data(), static_cast<int>(value.size())),
          key);
    return *this;
}

BsonBuilder& BsonBuilder::append_int32(std::string_view key, std::int32_t value) {
    check(bson_append_int32(doc_.get(), key.data(), key_length(key), value), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_int64(std::string_view key, std::int64_t value) {
    check(bson_append_int64(doc_.get(), key.data(), key_length(key), value), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_double(std::string_view key, double value) {
    check(bson_append_double(doc_.get(), key.data(), key_length(key), value), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_bool(std::string_view key, bool value) {
    check(bson_append_bool(doc_.get(), key.data(), key_length(key), value), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_null(std::string_view key) {
    check(bson_append_null(doc_.get(), key.data(), key_length(key)), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_datetime(std::string_view key, const json::Time& value) {
    return append_datetime_millis(key, value.unix_millis());
}

BsonBuilder& BsonBuilder::append_datetime_millis(std::string_view key, std::int64_t millis) {
    check(bson_append_date_time(doc_.get(), key.data(), key_length(key), millis), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_oid(std::string_view key, std::string_view hex) {
    bson_oid_t oid;
    // An id that is not 24 characters long, or that has non-hex digits, is refused. && then skips
    // the append, so the unset oid is never read.
    const bool valid = hex.size() == 24 && bson_oid_is_valid(hex.data(), hex.size());
    if (valid) bson_oid_init_from_string(&oid, std::string(hex).c_str());
    check(valid && bson_append_oid(doc_.get(), key.data(), key_length(key), &oid), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_document(std::string_view key, const Bson& value) {
    check(bson_append_document(doc_.get(), key.data(), key_length(key), value.get()), key);
    return *this;
}

BsonBuilder& BsonBuilder::append_array(std::string_view key, std::span<const Bson> documents) {
    bson_t child;
    // Elements go under the keys "0", "1", .... Each is tried even after one fails, and the array
    // is closed after any successful begin, so the parent is not left open.
    bool ok = bson_append_array_begin(doc_.get(), key.data(), key_length(key), &child);
    if (ok) {
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const std::string index = std::to_string(i);
            ok = bson_append_document(&child, index.data(), key_length(index), documents[i].get()) && ok;
        }
        ok = bson_append_array_end(doc_.get(), &child) && ok;
    }
    check(ok, key);
    return *this;
}

// Same steps as the document form, with UTF-8 string elements.
BsonBuilder& BsonBuilder::append_array(std::string_view key, std::span<const std::string> texts) {
    bson_t child;
    bool ok = bson_append_array_begin(doc_.get(), key.data(), key_length(key), &child);
    if (ok) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string index = std::to_string(i);
            ok = bson_append_utf8(&child, index.data(), key_length(index), texts[i].data(),
                                  static_cast<int>(texts[i].size())) &&
                 ok;
        }
        ok = bson_append_array_end(doc_.get(), &child) && ok;
    }
    check(ok, key);
    return *this;
}

// On success the builder's document is replaced by an empty one, so the builder can start again.
Result<Bson> BsonBuilder::finish() {
    if (!error_.empty()) return fail(std::exchange(error_, {}));
    return std::exchange(doc_, Bson());
}

// The key length 4 is that of "$set"; fields are appended as an embedded document.
Bson set_update(const Bson& fields) {
    Bson update;
    bson_append_document(update.get(), "$set", 4, fields.get());
    return update;
}

}  // namespace talora::db
