#pragma once
// The SQL pool every relational connection of the registry holds: the same
// operations whatever the driver (postgres, mysql, odbc; see sql_open.hpp).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/value.hpp"
#include "platform/error.hpp"

namespace talora::db {

// One open driver connection. A pool lends it to one caller at a time.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs a statement that may return rows; with no arguments the statement
    // text goes to the server as it is.
    virtual Result<ResultSet> query(std::string_view sql, std::span<const Value> args) = 0;
    virtual Result<ExecResult> execute(std::string_view sql, std::span<const Value> args) = 0;
    virtual Status ping() = 0;
    // Whether an idle connection still looks alive (cheap, no round trip): a
    // server that closed it or was restarted is noticed before it is reused.
    virtual bool alive() = 0;
    // Whether the last failure broke the connection, so it must not be reused.
    virtual bool broken() = 0;
};

using Connector = std::function<Result<std::unique_ptr<SqlConnection>>()>;

inline constexpr std::size_t default_max_open = 16;

// Thread-safe pool: connections open lazily, idle ones are reused (newest
// first), broken ones are dropped and a fresh one is opened next time, so the
// pool recovers by itself when the server comes back. At most `max_open`
// connections are open at once; further callers wait for one to come back.
// Keep it in a shared_ptr: a registry that replaces a pool just drops its
// reference and the pool closes when the last request using it lets go.
class SqlPool {
public:
    SqlPool(std::string driver, Connector connect, std::size_t max_open = default_max_open);
    ~SqlPool();
    SqlPool(const SqlPool&) = delete;
    SqlPool& operator=(const SqlPool&) = delete;

    const std::string& driver() const noexcept { return driver_; }

    Result<ResultSet> query(std::string_view sql, std::span<const Value> args = {});
    Result<ExecResult> execute(std::string_view sql, std::span<const Value> args = {});
    // The first row of a query; the error "sql: no rows in result set" when
    // there is none.
    Result<Row> query_row(std::string_view sql, std::span<const Value> args = {});
    Status ping();
    // Closes idle connections now and busy ones when they come back; every
    // later call fails with "sql: database is closed".
    void close();

    struct Stats {
        std::size_t open = 0;  // idle + in use
        std::size_t idle = 0;
        std::size_t max_open = 0;
    };
    Stats stats() const;

private:
    class Lease;
    Result<Lease> acquire();
    void release(std::unique_ptr<SqlConnection> conn, bool reusable);

    template <class F>
    auto with_connection(F&& use) -> decltype(use(std::declval<SqlConnection&>()));

    const std::string driver_;
    const Connector connect_;
    const std::size_t max_open_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
    std::size_t open_ = 0;
    bool closed_ = false;
};

}  // namespace talora::db
