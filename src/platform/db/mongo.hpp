#pragma once
// MongoDB through libmongoc's thread-safe client pool. A MongoClient and the
// database handles taken from it share the pool (copies are cheap); the pool
// closes when the last of them goes. Every operation borrows a client for its
// duration; errors come back as talora::Error with the driver's message.
//
// Time limits: connect() gives the server (selection, connection, first
// ping) the deadline it is given; the same limit bounds the server selection
// of every later operation, unless the URI sets serverSelectionTimeoutMS or
// connectTimeoutMS itself. libmongoc's socket time-out (5 minutes) bounds a
// reply that never comes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/bson.hpp"
#include "platform/db/sql_open.hpp"
#include "platform/error.hpp"

namespace talora::db {

namespace detail {
struct MongoPool;
}

struct FindOptions {
    std::optional<Bson> projection;
    std::optional<Bson> sort;
    std::int64_t limit = 0;  // 0: no limit
};

struct UpdateResult {
    std::int64_t matched = 0;
    std::int64_t modified = 0;
    std::int64_t upserted = 0;
    std::optional<Bson> upserted_id;  // {"_id": <id of the inserted document>}
};

class MongoDatabase {
public:
    const std::string& name() const noexcept { return name_; }

    Status ping() const;
    Result<std::vector<Bson>> find(std::string_view collection, const Bson& filter,
                                   const FindOptions& options = {}) const;
    // The first match (options.limit is ignored), or nullopt.
    Result<std::optional<Bson>> find_one(std::string_view collection, const Bson& filter,
                                         const FindOptions& options = {}) const;
    // The pipeline as an array document (keys "0", "1", ...), e.g. from
    // Bson::from_extended_json of a JSON array.
    Result<std::vector<Bson>> aggregate(std::string_view collection, const Bson& pipeline) const;
    // Inserts one document; one without "_id" gets a new object id first.
    // Returns {"_id": <the id>}.
    Result<Bson> insert_one(std::string_view collection, const Bson& document) const;
    // `update` is an update document such as set_update(fields).
    Result<UpdateResult> update_one(std::string_view collection, const Bson& filter, const Bson& update,
                                    bool upsert) const;
    Result<UpdateResult> update_many(std::string_view collection, const Bson& filter, const Bson& update,
                                     bool upsert) const;
    // The number of documents deleted (0 or 1).
    Result<std::int64_t> delete_one(std::string_view collection, const Bson& filter) const;
    Result<std::int64_t> count(std::string_view collection, const Bson& filter) const;
    Result<std::vector<std::string>> collection_names() const;

private:
    friend class MongoClient;
    MongoDatabase(std::shared_ptr<detail::MongoPool> pool, std::string name);

    std::shared_ptr<detail::MongoPool> pool_;
    std::string name_;
};

class MongoClient {
public:
    // Parses the URI, creates the pool and pings the server, all within
    // `deadline`. The error is the driver's text.
    static Result<MongoClient> connect(std::string_view uri, std::chrono::milliseconds deadline);

    MongoDatabase database(std::string name) const;

private:
    explicit MongoClient(std::shared_ptr<detail::MongoPool> pool);
    std::shared_ptr<detail::MongoPool> pool_;
};

// "mongodb://[user:password@]host:port/?authSource=database", user name,
// password and authSource percent-encoded as the connection-string format
// requires (so none of them can add an option); credentials only when the
// user name is not empty.
std::string mongo_uri(const ConnectionFields& f);

}  // namespace talora::db
