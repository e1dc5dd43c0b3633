/*
 * Pooling of driver connections behind one mutex: acquire lends a connection as a Lease, whose
 * destructor hands it back through release, and query, execute and ping go through
 * with_connection, so every lease ends with its call. open_ counts idle plus lent connections and
 * is raised before connecting, so connecting and liveness checks run outside the lock while
 * max_open_ still holds. Callers that find the pool full block on returned_ until a release, a
 * failed connect or close wakes them.
 */
#include "platform/db/sql_pool.hpp"

#include <utility>

namespace talora::db {

// A connection on loan; it goes back to the pool (or is dropped when broken)
// whatever way the caller leaves.
class SqlPool::Lease {
public:
    Lease(SqlPool* pool, std::unique_ptr<SqlConnection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (pool_ && conn_) {
            // A connection whose last failure broke it is not kept; release then lowers open_, so
            // the next acquire may open a fresh one.
            const bool reusable = !conn_->broken();
            pool_->release(std::move(conn_), reusable);
        }
    }
    SqlConnection& operator*() const { return *conn_; }

private:
    SqlPool* pool_;
    std::unique_ptr<SqlConnection> conn_;
};

SqlPool::SqlPool(std::string driver, Connector connect, std::size_t max_open)
    : driver_(std::move(driver)), connect_(std::move(connect)), max_open_(max_open == 0 ? 1 : max_open) {}

SqlPool::~SqlPool() { close(); }

Result<SqlPool::Lease> SqlPool::acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_) return fail("sql: database is closed");
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            // The liveness check runs unlocked; the connection is already off idle_, so no other
            // caller can take it meanwhile.
            lock.unlock();
            if (conn->alive()) return Lease(this, std::move(conn));
            conn.reset();  // the server closed it: drop it and look again
            lock.lock();
            --open_;
            continue;
        }
        if (open_ < max_open_) {
            // The slot is reserved before unlocking, so callers connecting at the same time cannot
            // together exceed max_open_.
            ++open_;
            lock.unlock();
            auto made = connect_();
            if (made) return Lease(this, std::move(*made));
            lock.lock();
            --open_;
            lock.unlock();
            // The freed slot lets one waiting caller try its own connect.
            returned_.notify_one();
            return std::unexpected(std::move(made.error()));
        }
        returned_.wait(lock);
    }
}

void SqlPool::release(std::unique_ptr<SqlConnection> conn, bool reusable) {
    std::unique_lock lock(mutex_);
    if (reusable && !closed_) {
        idle_.push_back(std::move(conn));
    } else {
        --open_;
    }
    lock.unlock();
    returned_.notify_one();
    conn.reset();  // a dropped connection closes outside the lock
}

template <class F>
auto SqlPool::with_connection(F&& use) -> decltype(use(std::declval<SqlConnection&>())) {
    auto lease = acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return use(**lease);
}

Result<ResultSet> SqlPool::query(std::string_view sql, std::span<const Value> args) {
    return with_connection([&](SqlConnection& c) { return c.query(sql, args); });
}

Result<ExecResult> SqlPool::execute(std::string_view sql, std::span<const Value> args) {
    return with_connection([&](SqlConnection& c) { return c.execute(sql, args); });
}

Result<Row> SqlPool::query_row(std::string_view sql, std::span<const Value> args) {
    auto rs = query(sql, args);
    if (!rs) return std::unexpected(std::move(rs.error()));
    if (rs->rows.empty()) return fail("sql: no rows in result set");
    return std::move(rs->rows.front());
}

Status SqlPool::ping() {
    auto done = with_connection([](SqlConnection& c) -> Result<bool> {
        if (auto err = c.ping()) return std::unexpected(std::move(*err));
        return true;
    });
    if (!done) return std::move(done.error());
    return std::nullopt;
}

void SqlPool::close() {
    std::vector<std::unique_ptr<SqlConnection>> idle;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        idle.swap(idle_);
        // Only idle connections are counted off here; lent ones are counted off later by release,
        // which sees closed_ and drops them.
        open_ -= idle.size();
    }
    returned_.notify_all();
}

SqlPool::Stats SqlPool::stats() const {
    std::lock_guard lock(mutex_);
    return Stats{open_, idle_.size(), max_open_};
}

}  // namespace talora::db
