/*
 * Wraps libmongoc's client pool in a shared, reference-counted owner and runs each operation on a
 * client borrowed for that one call. MongoClient::connect sets up the driver once, fills in
 * default time-outs, builds the pool and pings "admin". database() hands out MongoDatabase values
 * that share that pool. Each collection operation first refuses names holding a NUL byte, then
 * borrows a client and collection through Borrowed. Driver failures become an Error carrying only
 * the driver's message.
 */
#include "platform/db/mongo.hpp"

#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

namespace talora::db {

namespace detail {
// Owns the libmongoc pool and destroys it with itself; copying is deleted so one owner does the
// destroying, and sharing goes through shared_ptr.
struct MongoPool {
    explicit MongoPool(mongoc_client_pool_t* p) : pool(p) {}
    ~MongoPool() { mongoc_client_pool_destroy(pool); }
    MongoPool(const MongoPool&) = delete;
    MongoPool& operator=(const MongoPool&) = delete;
    mongoc_client_pool_t* pool;
};
}  // namespace detail

namespace {

// libmongoc writes its own log to stderr; only warnings and worse are worth it.
void quiet_log(mongoc_log_level_t level, const char* domain, const char* message, void* user) {
    // libmongoc numbers its levels from most severe upward, so error, critical and warning pass
    // and message, info, debug and trace are dropped.
    if (level <= MONGOC_LOG_LEVEL_WARNING) mongoc_log_default_handler(level, domain, message, user);
}

void init_driver() {
    // The handler is installed before mongoc_init, and call_once keeps both to a single run per
    // process even when several connects race.
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_log_set_handler(quiet_log, nullptr);
        mongoc_init();
    });
}

// The driver starts itself when the process is loaded and keeps counters in
// the shared-memory file /dev/shm/mongoc-<pid>, removed only by its clean-up
// at a normal exit. A daemon ended by a signal leaves the file behind (a
// tmpfs page per stop), and a later process given the same pid warns about
// it on stderr. The mapping outlives its name, so the name goes at once.
[[maybe_unused]] const bool counters_unnamed = [] {
    ::shm_unlink(("/mongoc-" + std::to_string(::getpid())).c_str());
    return true;
}();

// A client borrowed from the pool and one collection of it.
class Borrowed {
public:
    // mongoc_client_pool_pop may wait for another thread to return a client when the pool is at
    // its size limit. A collection handle is made only when a name is given, so database-level
    // calls get just a client.
    Borrowed(const detail::MongoPool& pool, const std::string& database, std::string_view collection = {})
        : pool_(pool.pool), client_(mongoc_client_pool_pop(pool.pool)) {
        if (!collection.empty()) {
            coll_ = mongoc_client_get_collection(client_, database.c_str(), std::string(collection).c_str());
        }
    }
    // The collection belongs to the borrowed client, so it is destroyed before the client goes
    // back to the pool.
    ~Borrowed() {
        if (coll_) mongoc_collection_destroy(coll_);
        mongoc_client_pool_push(pool_, client_);
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    mongoc_client_t* client() const { return client_; }
    mongoc_collection_t* collection() const { return coll_; }

private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
    mongoc_collection_t* coll_ = nullptr;
};

// A reply document that is destroyed whatever happens.
struct Reply {
    Reply() { bson_init(&doc); }
    ~Reply() { bson_destroy(&doc); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // bson_iter_as_int64 also converts int32, double and boolean members; an absent key gives 0.
    std::int64_t number(const char* key) const {
        bson_iter_t it;
        return bson_iter_init_find(&it, &doc, key) ? bson_iter_as_int64(&it) : 0;
    }
    bson_t doc;
};

// Keeps only the message text; the domain and code of bson_error_t are dropped.
std::unexpected<Error> driver_error(const bson_error_t& e) { return fail(e.message); }

// The driver takes names as C strings: a NUL would silently shorten the name
// to another collection ("apicore\0x" would be "apicore").
bool named_badly(std::string_view collection) { return collection.find('\0') != std::string_view::npos; }

std::unexpected<Error> bad_name() { return fail("invalid collection name: it contains a null character"); }

// Each document is copied because the pointer filled by mongoc_cursor_next is only good until the
// next call. The loop stops both at the end and on error, so mongoc_cursor_error decides which it
// was, and the cursor is destroyed on either path.
Result<std::vector<Bson>> drain(mongoc_cursor_t* cursor) {
    std::vector<Bson> out;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) out.push_back(Bson::copy_of(doc));
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    if (failed) return driver_error(error);
    return out;
}

// A limit of 0 or below adds no "limit" member, which means no limit; find passes the caller's
// limit and find_one passes 1.
Bson find_options(const FindOptions& o, std::int64_t limit) {
    Bson opts;
    if (o.projection) bson_append_document(opts.get(), "projection", -1, o.projection->get());
    if (o.sort) bson_append_document(opts.get(), "sort", -1, o.sort->get());
    if (limit > 0) bson_append_int64(opts.get(), "limit", -1, limit);
    return opts;
}

// {"_id": value} of the member `key` of doc.
std::optional<Bson> id_document(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, key)) return std::nullopt;
    Bson id;
    bson_append_iter(id.get(), "_id", 3, &it);
    return id;
}

using UpdateFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, const bson_t*, bson_t*, bson_error_t*);

// update_one and update_many differ only in the driver function passed as fn. "upsertedId" appears
// in the reply only when an upsert inserted a document, so upserted_id stays nullopt otherwise.
Result<UpdateResult> run_update(const detail::MongoPool& pool, const std::string& db, std::string_view collection,
                                const Bson& filter, const Bson& update, bool upsert, UpdateFn fn) {
    if (named_badly(collection)) return bad_name();
    Borrowed b(pool, db, collection);
    Bson opts;
    bson_append_bool(opts.get(), "upsert", -1, upsert);
    Reply reply;
    bson_error_t error;
    if (!fn(b.collection(), filter.get(), update.get(), opts.get(), &reply.doc, &error)) return driver_error(error);
    UpdateResult r;
    r.matched = reply.number("matchedCount");
    r.modified = reply.number("modifiedCount");
    r.upserted = reply.number("upsertedCount");
    r.upserted_id = id_document(&reply.doc, "upsertedId");
    return r;
}

// The RFC 3986 unreserved characters, the only ones percent_encoded leaves as they are.
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every other byte becomes '%' and two upper-case hex digits: '@' (0x40) gives "%40", a space
// "%20". Each byte of a multi-byte UTF-8 character is encoded on its own.
std::string percent_encoded(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (unreserved(c)) {
            out += c;
        } else {
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

}  // namespace

MongoDatabase::MongoDatabase(std::shared_ptr<detail::MongoPool> pool, std::string name)
    : pool_(std::move(pool)), name_(std::move(name)) {}

// Runs {"ping": 1} against this database on a borrowed client, with no collection opened.
Status MongoDatabase::ping() const {
    Borrowed b(*pool_, name_);
    Bson command;
    bson_append_int32(command.get(), "ping", 4, 1);
    bson_error_t error;
    if (!mongoc_client_command_simple(b.client(), name_.c_str(), command.get(), nullptr, nullptr, &error)) {
        return Error{error.message};
    }
    return std::nullopt;
}

Result<std::vector<Bson>> MongoDatabase::find(std::string_view collection, const Bson& filter,
                                              const FindOptions& options) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    const Bson opts = find_options(options, options.limit);
    return drain(mongoc_collection_find_with_opts(b.collection(), filter.get(), opts.get(), nullptr));
}

// Shares find's path with the limit forced to 1, so drain yields at most one document.
Result<std::optional<Bson>> MongoDatabase::find_one(std::string_view collection, const Bson& filter,
                                                    const FindOptions& options) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    const Bson opts = find_options(options, 1);
    auto docs = drain(mongoc_collection_find_with_opts(b.collection(), filter.get(), opts.get(), nullptr));
    if (!docs) return std::unexpected(std::move(docs.error()));
    if (docs->empty()) return std::optional<Bson>{};
    return std::optional<Bson>{std::move(docs->front())};
}

Result<std::vector<Bson>> MongoDatabase::aggregate(std::string_view collection, const Bson& pipeline) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    return drain(mongoc_collection_aggregate(b.collection(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
}

Result<Bson> MongoDatabase::insert_one(std::string_view collection, const Bson& document) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    const Bson* to_insert = &document;
    Bson with_id;
    if (!document.has("_id")) {
        // Our own id, first as a server would store it, so it can be returned.
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        bson_append_oid(with_id.get(), "_id", 3, &oid);
        // bson_concat appends every member of the caller's document after the new _id, so the id
        // comes first.
        bson_concat(with_id.get(), document.get());
        to_insert = &with_id;
    }
    Reply reply;
    bson_error_t error;
    if (!mongoc_collection_insert_one(b.collection(), to_insert->get(), nullptr, &reply.doc, &error)) {
        return driver_error(error);
    }
    // Both branches leave an "_id" in to_insert, so id_document always finds one. The reply
    // document is filled by the driver but not read.
    return std::move(*id_document(to_insert->get(), "_id"));
}

Result<UpdateResult> MongoDatabase::update_one(std::string_view collection, const Bson& filter, const Bson& update,
                                               bool upsert) const {
    return run_update(*pool_, name_, collection, filter, update, upsert, mongoc_collection_update_one);
}

Result<UpdateResult> MongoDatabase::update_many(std::string_view collection, const Bson& filter, const Bson& update,
                                                bool upsert) const {
    return run_update(*pool_, name_, collection, filter, update, upsert, mongoc_collection_update_many);
}

Result<std::int64_t> MongoDatabase::delete_one(std::string_view collection, const Bson& filter) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    Reply reply;
    bson_error_t error;
    if (!mongoc_collection_delete_one(b.collection(), filter.get(), nullptr, &reply.doc, &error)) {
        return driver_error(error);
    }
    return reply.number("deletedCount");
}

Result<std::int64_t> MongoDatabase::count(std::string_view collection, const Bson& filter) const {
    if (named_badly(collection)) return bad_name();
    Borrowed b(*pool_, name_, collection);
    bson_error_t error;
    // A negative count signals failure, with the cause in error.
    const std::int64_t n = mongoc_collection_count_documents(b.collection(), filter.get(), nullptr, nullptr, nullptr, &error);
    if (n < 0) return driver_error(error);
    return n;
}

// The database handle is released as soon as the names are read. The array ends with a null
// pointer and is freed with bson_strfreev after its strings are copied. The names are then sorted
// bytewise.
Result<std::vector<std::string>> MongoDatabase::collection_names() const {
    Borrowed b(*pool_, name_);
    mongoc_database_t* db = mongoc_client_get_database(b.client(), name_.c_str());
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
    mongoc_database_destroy(db);
    if (!names) return driver_error(error);
    std::vector<std::string> out;
    for (char** n = names; *n; ++n) out.emplace_back(*n);
    bson_strfreev(names);
    std::sort(out.begin(), out.end());
    return out;
}

MongoClient::MongoClient(std::shared_ptr<detail::MongoPool> pool) : pool_(std::move(pool)) {}

Result<MongoClient> MongoClient::connect(std::string_view uri, std::chrono::milliseconds deadline) {
    init_driver();
    bson_error_t error;
    const std::string text(uri);
    mongoc_uri_t* parsed = mongoc_uri_new_with_error(text.c_str(), &error);
    if (!parsed) return driver_error(error);
    // Clamped to fit the driver's int32 options: a deadline of 0 or below becomes 1 ms, and 2500
    // ms stays 2500.
    const auto ms = static_cast<std::int32_t>(std::clamp<std::int64_t>(deadline.count(), 1, INT32_MAX));
    for (const char* option : {MONGOC_URI_SERVERSELECTIONTIMEOUTMS, MONGOC_URI_CONNECTTIMEOUTMS}) {
        // Set only when the URI does not already give the option, so the URI's own value wins.
        if (!mongoc_uri_has_option(parsed, option)) mongoc_uri_set_option_as_int32(parsed, option, ms);
    }
    mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(parsed, &error);
    mongoc_uri_destroy(parsed);
    if (!raw) return driver_error(error);
    // Error API version 2 is set on the pool before any client is popped from it.
    mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
    auto pool = std::make_shared<detail::MongoPool>(raw);
    {
        // Borrowed lives in its own scope, so its client goes back to the pool before the pool is
        // moved into the MongoClient or, on failure, destroyed.
        Borrowed b(*pool, "admin");
        Bson command;
        bson_append_int32(command.get(), "ping", 4, 1);
        if (!mongoc_client_command_simple(b.client(), "admin", command.get(), nullptr, nullptr, &error)) {
            return driver_error(error);
        }
    }
    return MongoClient(std::move(pool));
}

MongoDatabase MongoClient::database(std::string name) const { return MongoDatabase(pool_, std::move(name)); }

std::string mongo_uri(const ConnectionFields& f) {
    std::string out = "mongodb://";
    if (!f.user.empty()) {
        out += percent_encoded(f.user);
        out += ':';
        out += percent_encoded(f.password);
        out += '@';
    }
    out += f.host;
    out += ':';
    out += f.port;
    out += "/?authSource=";
    out += percent_encoded(f.database);
    return out;
}

}  // namespace talora::db
