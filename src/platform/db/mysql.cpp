// MySQL and MariaDB through MariaDB Connector/C. Statements without arguments
// use the text protocol (every value raw bytes); with arguments a prepared
// statement binds them and returns typed values (see sql_open.hpp).
#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <charconv>
#include <climits>
#include <fmt/format.h>
#include <mutex>

#include "platform/db/date_time.hpp"
#include "platform/db/driver_common.hpp"
#include "platform/db/socket_state.hpp"

namespace talora::db {
namespace {

// Given to MYSQL_OPT_CONNECT_TIMEOUT for each new connection.
constexpr unsigned connect_timeout_seconds = 10;
// A column whose charsetnr equals this holds bytes, so is_raw sends its values back as Bytes.
constexpr unsigned binary_charset = 63;  // the "binary" collation: byte strings

// Errors after which the connection cannot go on.
bool breaks_connection(unsigned code) {
    // connection_error and statement_error set the lasting broken_ flag for these codes. Any other
    // error leaves the connection usable for the next statement.
    switch (code) {
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
        case CR_COMMANDS_OUT_OF_SYNC:
        case CR_MALFORMED_PACKET:
        case ER_CONNECTION_KILLED:
        case ER_SERVER_SHUTDOWN:
            return true;
        default:
            return false;
    }
}

// Each of these, YEAR included, is fetched into one int64 buffer.
bool is_integer(enum_field_types t) {
    return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_LONG ||
           t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool is_date_time(enum_field_types t) {
    return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
           t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_TIME;
}

// Types whose values are bytes rather than text even with a text charset.
bool is_raw(const MYSQL_FIELD& f) {
    // DECIMAL counts as raw here, so prepared statements return its digits as Bytes, not as a
    // string.
    return f.charsetnr == binary_charset || f.type == MYSQL_TYPE_DECIMAL || f.type == MYSQL_TYPE_NEWDECIMAL ||
           f.type == MYSQL_TYPE_BIT || f.type == MYSQL_TYPE_GEOMETRY;
}

// TIME values are durations up to 838 hours; within a day they read as a
// clock time on 0000-01-01, otherwise (and for zero dates) as MySQL writes them.
std::string time_text(const MYSQL_TIME& t) {
    // A negative TIME, or one of a day or more, keeps MySQL's form with day*24+hour as the hours:
    // 1 day 6 hours gives "30:00:00", minus 5 hours "-05:00:00". Within a day, 13:45:07 with
    // second_part 500000 microseconds becomes nanos 500000000 and "0000-01-01T13:45:07.5Z".
    if (t.time_type == MYSQL_TIMESTAMP_TIME) {
        if (t.neg || t.day != 0 || t.hour > 23) {
            return fmt::format("{}{:02d}:{:02d}:{:02d}", t.neg ? "-" : "", t.day * 24 + t.hour, t.minute, t.second);
        }
        return format_rfc3339(CivilTime{0, 1, 1, static_cast<int>(t.hour), static_cast<int>(t.minute),
                                        static_cast<int>(t.second), static_cast<int>(t.second_part) * 1000, 0});
    }
    // A zero month or day is no real date, so a zero date stays "0000-00-00 00:00:00" instead of
    // RFC 3339.
    if (t.month == 0 || t.day == 0) {
        return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute,
                           t.second);
    }
    // Offset 0, so the text ends in "Z"; second_part is in microseconds, times 1000 for nanos.
    return format_rfc3339(CivilTime{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                                    static_cast<int>(t.hour), static_cast<int>(t.minute),
                                    static_cast<int>(t.second), static_cast<int>(t.second_part) * 1000, 0});
}

// Buffers of one result column of a prepared statement.
struct Column {
    // kind picks the member MYSQL_BIND writes into and how column_value turns it into a Value.
    // buffer starts at 256 bytes, and length receives the full value length even when the value
    // did not fit.
    enum class Kind { integer, float32, float64, date_time, text, raw } kind = Kind::text;
    bool is_unsigned = false;
    std::int64_t integer = 0;
    float f32 = 0;
    double f64 = 0;
    MYSQL_TIME time{};
    std::string buffer;
    unsigned long length = 0;
    my_bool null = 0;
    my_bool error = 0;
};

// Releases statements and results on every return path of prepared and read_rows.
struct StmtDeleter {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResDeleter {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtDeleter>;
using ResPtr = std::unique_ptr<MYSQL_RES, ResDeleter>;

// Owns one MYSQL handle and closes it in the destructor. broken_ starts false and, once an error
// sets it, stays set; broken() and alive() report it.
class MysqlConnection final : public SqlConnection {
public:
    explicit MysqlConnection(MYSQL* m) : m_(m) {}
    ~MysqlConnection() override { mysql_close(m_); }

    // Without arguments the SQL runs over the text protocol, and mysql_store_result reads the
    // whole result at once. With arguments it goes through prepared, which reads rows because exec
    // is null.
    Result<ResultSet> query(std::string_view sql, std::span<const Value> args) override {
        if (!args.empty()) return prepared(sql, args, nullptr);
        if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return connection_error();
        ResPtr res(mysql_store_result(m_));
        ResultSet rs;
        // A null result while the server announced columns means reading the rows failed.
        if (!res) {
            if (mysql_field_count(m_) != 0) return connection_error();
            return rs;  // a statement without a result set
        }
        const unsigned n = mysql_num_fields(res.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
        rs.columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) rs.columns.emplace_back(fields[i].name, fields[i].name_length);
        rs.rows.reserve(mysql_num_rows(res.get()));
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
            const unsigned long* lengths = mysql_fetch_lengths(res.get());
            Row out;
            out.reserve(n);
            for (unsigned i = 0; i < n; ++i) {
                if (row[i] == nullptr) {
                    out.emplace_back(Null{});
                } else {
                    // Lengths are used instead of C-string ends because values may hold NUL bytes.
                    // Every non-NULL value in this mode, numbers included, is Bytes.
                    out.emplace_back(Bytes{std::string(row[i], lengths[i])});
                }
            }
            rs.rows.push_back(std::move(out));
        }
        // mysql_fetch_row returns null both at the end and on an error; mysql_errno tells the two
        // apart.
        if (mysql_errno(m_) != 0) return connection_error();
        return rs;
    }

    Result<ExecResult> execute(std::string_view sql, std::span<const Value> args) override {
        if (!args.empty()) {
            ExecResult out;
            auto done = prepared(sql, args, &out);
            if (!done) return std::unexpected(std::move(done.error()));
            return out;
        }
        if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return connection_error();
        ResPtr res(mysql_store_result(m_));  // rows of a statement run as a command are dropped
        // Same failure test as in query: no result although the server announced columns.
        if (!res && mysql_field_count(m_) != 0) return connection_error();
        // mysql_insert_id is the AUTO_INCREMENT value the statement generated, 0 when none.
        return ExecResult{static_cast<std::int64_t>(mysql_insert_id(m_)),
                          static_cast<std::int64_t>(mysql_affected_rows(m_))};
    }

    Status ping() override {
        if (mysql_ping(m_) != 0) return connection_error().error();
        return std::nullopt;
    }

    // A broken connection is never reported alive; otherwise idle_socket_ok judges the socket.
    bool alive() override { return !broken_ && idle_socket_ok(mysql_get_socket(m_)); }

    bool broken() override { return broken_; }

private:
    std::unexpected<Error> connection_error() {
        // broken_ never goes back to false; a later harmless error keeps it set.
        broken_ = broken_ || breaks_connection(mysql_errno(m_));
        return fail(mysql_error(m_));
    }

    std::unexpected<Error> statement_error(MYSQL_STMT* s) {
        broken_ = broken_ || breaks_connection(mysql_stmt_errno(s));
        return fail(mysql_stmt_error(s));
    }

    // Runs a prepared statement; fills `exec` when given, else reads the rows.
    Result<ResultSet> prepared(std::string_view sql, std::span<const Value> args, ExecResult* exec) {
        StmtPtr stmt(mysql_stmt_init(m_));
        if (!stmt) return connection_error();
        if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return statement_error(stmt.get());
        const unsigned long expected = mysql_stmt_param_count(stmt.get());
        if (expected != args.size()) {
            return fail(fmt::format("sql: expected {} arguments, got {}", expected, args.size()));
        }
        // The scalar vectors are sized before binding and never grow. The buffer pointers
        // bind_argument stores into them therefore stay valid through mysql_stmt_execute.
        std::vector<MYSQL_BIND> binds(args.size());
        std::vector<std::int64_t> ints(args.size());
        std::vector<double> doubles(args.size());
        std::vector<float> floats(args.size());
        std::vector<unsigned long> lengths(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) bind_argument(args[i], binds[i], ints[i], doubles[i], floats[i], lengths[i]);
        if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) return statement_error(stmt.get());
        if (mysql_stmt_execute(stmt.get()) != 0) return statement_error(stmt.get());

        ResPtr meta(mysql_stmt_result_metadata(stmt.get()));
        if (exec) {
            // In exec mode, any rows the statement produced are freed unread before the counts are
            // taken.
            if (meta) mysql_stmt_free_result(stmt.get());
            exec->last_insert_id = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt.get()));
            exec->rows_affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get()));
            return ResultSet{};
        }
        if (!meta) return ResultSet{};
        return read_rows(stmt.get(), meta.get());
    }

    // int32 and int64 widen into the caller's int64 slot as LONGLONG, and float and double keep
    // their width. Booleans become 0 or 1, other Other values and strings go as text, and Bytes
    // goes as BLOB. Text buffers point into the Value itself, so args must stay alive until
    // execution ends.
    static void bind_argument(const Value& v, MYSQL_BIND& b, std::int64_t& i64, double& f64, float& f32,
                              unsigned long& length) {
        b = MYSQL_BIND{};
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Null>) {
                    b.buffer_type = MYSQL_TYPE_NULL;
                } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                    i64 = x;
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &i64;
                } else if constexpr (std::is_same_v<T, float>) {
                    f32 = x;
                    b.buffer_type = MYSQL_TYPE_FLOAT;
                    b.buffer = &f32;
                } else if constexpr (std::is_same_v<T, double>) {
                    f64 = x;
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &f64;
                } else if constexpr (std::is_same_v<T, Other>) {
                    if (x.type == Other::Type::boolean) {
                        i64 = x.flag ? 1 : 0;
                        b.buffer_type = MYSQL_TYPE_LONGLONG;
                        b.buffer = &i64;
                    } else {
                        length = x.text.size();
                        b.buffer_type = MYSQL_TYPE_STRING;
                        b.buffer = const_cast<char*>(x.text.data());
                        b.buffer_length = length;
                        b.length = &length;
                    }
                } else {
                    // Bytes keeps its bytes in .data; the one remaining alternative is bound as
                    // the string itself.
                    const std::string& s = [&]() -> const std::string& {
                        if constexpr (std::is_same_v<T, Bytes>) return x.data;
                        else return x;
                    }();
                    length = s.size();
                    b.buffer_type = std::is_same_v<T, Bytes> ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                    b.buffer = const_cast<char*>(s.data());
                    b.buffer_length = length;
                    b.length = &length;
                }
            },
            v);
    }

    // Each MYSQL_BIND points into the matching Column, so cols must not be resized after binding.
    // Integers are fetched as LONGLONG with the column's unsigned flag and NEWDATE as DATE. All
    // remaining types go into a 256-byte string buffer.
    Result<ResultSet> read_rows(MYSQL_STMT* stmt, MYSQL_RES* meta) {
        const unsigned n = mysql_num_fields(meta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        ResultSet rs;
        std::vector<Column> cols(n);
        std::vector<MYSQL_BIND> binds(n);
        rs.columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            rs.columns.emplace_back(fields[i].name, fields[i].name_length);
            Column& c = cols[i];
            MYSQL_BIND& b = binds[i];
            b.is_null = &c.null;
            b.error = &c.error;
            b.length = &c.length;
            const enum_field_types t = fields[i].type;
            if (is_integer(t)) {
                c.kind = Column::Kind::integer;
                c.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.integer;
                b.is_unsigned = c.is_unsigned;
            } else if (t == MYSQL_TYPE_FLOAT) {
                c.kind = Column::Kind::float32;
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &c.f32;
            } else if (t == MYSQL_TYPE_DOUBLE) {
                c.kind = Column::Kind::float64;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.f64;
            } else if (is_date_time(t)) {
                c.kind = Column::Kind::date_time;
                b.buffer_type = t == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : t;
                b.buffer = &c.time;
            } else {
                c.kind = is_raw(fields[i]) ? Column::Kind::raw : Column::Kind::text;
                c.buffer.resize(256);
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = c.buffer.data();
                b.buffer_length = c.buffer.size();
            }
        }
        if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return statement_error(stmt);
        // A value longer than its buffer makes mysql_stmt_fetch report truncation, not 1, so the
        // row is still read and column_value fetches that value again in full.
        for (;;) {
            const int r = mysql_stmt_fetch(stmt);
            if (r == MYSQL_NO_DATA) break;
            if (r == 1) return statement_error(stmt);
            Row row;
            row.reserve(n);
            for (unsigned i = 0; i < n; ++i) {
                auto v = column_value(stmt, cols[i], i);
                if (!v) return std::unexpected(std::move(v.error()));
                row.push_back(std::move(*v));
            }
            rs.rows.push_back(std::move(row));
        }
        return rs;
    }

    Result<Value> column_value(MYSQL_STMT* stmt, const Column& c, unsigned index) {
        if (c.null) return Null{};
        switch (c.kind) {
            case Column::Kind::integer:
                // An unsigned value above INT64_MAX sits in the int64 with its high bit set. Read
                // back as uint64, BIGINT UNSIGNED 18446744073709551615 becomes Other unknown
                // holding that text, while 42 stays an int64.
                if (c.is_unsigned && static_cast<std::uint64_t>(c.integer) > static_cast<std::uint64_t>(INT64_MAX)) {
                    return Other{Other::Type::unknown, false, fmt::format("{}", static_cast<std::uint64_t>(c.integer))};
                }
                return c.integer;
            case Column::Kind::float32:
                return c.f32;
            case Column::Kind::float64:
                return c.f64;
            case Column::Kind::date_time:
                // Every date and time column becomes Other date_time holding time_text's text.
                return Other{Other::Type::date_time, false, time_text(c.time)};
            case Column::Kind::text:
            case Column::Kind::raw:
                break;
        }
        std::string data;
        // c.length holds the full length even after truncation: a 300-byte value in the 256-byte
        // buffer is fetched again, from offset 0, into a 300-byte string.
        if (c.length > c.buffer.size()) {
            // Longer than the buffer: fetch the whole value into its own.
            data.resize(c.length);
            MYSQL_BIND whole{};
            unsigned long length = 0;
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = data.data();
            whole.buffer_length = data.size();
            whole.length = &length;
            if (mysql_stmt_fetch_column(stmt, &whole, index, 0) != 0) return statement_error(stmt);
        } else {
            data.assign(c.buffer.data(), c.length);
        }
        if (c.kind == Column::Kind::raw) return Bytes{std::move(data)};
        return data;
    }

    MYSQL* m_;
    bool broken_ = false;
};

// An empty port means 3306. Anything that is not wholly a decimal number up to 65535 is refused,
// so "80x", "-1" and "70000" all fail.
Result<unsigned> parse_port(const std::string& port) {
    if (port.empty()) return 3306u;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc{} || end != port.data() + port.size() || v > 65535) {
        return fail(fmt::format("invalid port \"{}\"", port));
    }
    return v;
}

}  // namespace

// user:password@tcp(host:port)/database from the fields as they are, password included, with no
// escaping.
std::string mysql_display_dsn(const ConnectionFields& f) {
    return fmt::format("{}:{}@tcp({}:{})/{}", f.user, f.password, f.host, f.port, f.database);
}

// Fields and port are checked before the client library is touched. mysql_library_init runs once
// per process.
OpenResult open_mysql(const ConnectionFields& f, std::size_t max_open) {
    if (auto err = detail::check_fields(f)) return OpenResult{nullptr, std::move(err)};
    auto port = parse_port(f.port);
    if (!port) return OpenResult{nullptr, std::move(port.error())};
    static std::once_flag library;
    std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
    // Captures copies of the fields and the parsed port, so later connections do not depend on f
    // once open_mysql returns.
    auto connect = [f, port = *port]() -> Result<std::unique_ptr<SqlConnection>> {
        MYSQL* m = mysql_init(nullptr);
        if (!m) return fail("out of memory");
        const unsigned timeout = connect_timeout_seconds;
        const unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the local socket
        const unsigned no_local_infile = 0;
        const my_bool no_reconnect = 0;  // the pool replaces broken connections itself
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
        mysql_options(m, MYSQL_OPT_RECONNECT, &no_reconnect);
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // An empty host or database is passed as null, leaving the choice to the client library.
        // On failure the message is copied before mysql_close frees the handle that holds it.
        if (!mysql_real_connect(m, f.host.empty() ? nullptr : f.host.c_str(), f.user.c_str(), f.password.c_str(),
                                f.database.empty() ? nullptr : f.database.c_str(), port, nullptr, 0)) {
            std::string msg = mysql_error(m);
            mysql_close(m);
            return fail(std::move(msg));
        }
        // Keepalive is switched on for each new connection's socket.
        enable_keepalive(static_cast<int>(mysql_get_socket(m)));
        return std::make_unique<MysqlConnection>(m);
    };
    // The pool is tagged "mysql" and pinged once through ping_new_pool.
    return detail::ping_new_pool(std::make_shared<SqlPool>("mysql", std::move(connect), max_open));
}

}  // namespace talora::db
