// ODBC through unixODBC (the SQL Server connections, or any driver the data
// source "tracking" names). Texts cross the API as UTF-16 (the W functions),
// so non-ASCII values survive whatever the locale; values get their kind from
// the column's C type (see sql_open.hpp).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <fmt/format.h>
#include <mutex>

#include "platform/db/date_time.hpp"
#include "platform/db/driver_common.hpp"

namespace talora::db {
namespace {

using WString = std::basic_string<SQLWCHAR>;

// Seconds the driver may spend on each login attempt. ODBC takes integer attributes by value in
// the pointer argument, hence the reinterpret_cast where it is set.
constexpr SQLULEN login_timeout_seconds = 10;

// Decodes UTF-8 into code points and re-encodes them as UTF-16. A bad lead byte, a truncated
// sequence, a bad continuation byte or a value above 0x10FFFF becomes one U+FFFD and consumes only
// one byte, so decoding picks up again at the next byte.
WString to_utf16(std::string_view s) {
    WString out;
    // Enough for the whole result. Each UTF-8 sequence of 1 to 3 bytes yields one unit, and each
    // 4-byte sequence yields two, so units never outnumber input bytes.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Stays U+FFFD when no branch below matches, for example a stray continuation byte
        // 0x80–0xBF or a byte 0xF8 and up.
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // The sequence would run past the end of the input, so only the lead byte is consumed,
            // as U+FFFD.
            if (i + len > s.size()) {
                len = 1;
            } else {
                // 0x7F >> len keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for len 2, 3
                // or 4. Worked example, "é" = C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9
                // & 0x3F) = 0xE9.
                char32_t v = c & (0x7F >> len);
                bool ok = true;
                for (std::size_t k = 1; k < len; ++k) {
                    const auto cc = static_cast<unsigned char>(s[i + k]);
                    // Every following byte must look like 10xxxxxx. v is still built when one
                    // fails, but it is discarded below.
                    ok = ok && (cc & 0xC0) == 0x80;
                    v = (v << 6) | (cc & 0x3F);
                }
                if (ok && v <= 0x10FFFF) {
                    cp = v;
                } else {
                    // Only the lead byte is skipped, so the following bytes are examined again as
                    // possible lead bytes.
                    len = 1;
                }
            }
        }
        i += len;
        // Split into a surrogate pair. Example U+1F600: 0x1F600 − 0x10000 = 0xF600, high = 0xD800
        // + 0x3D = 0xD83D, low = 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(cp);
        }
    }
    return out;
}

// Converts exactly n UTF-16 units, which need not be NUL-terminated, to UTF-8. Valid surrogate
// pairs are joined and lone surrogates become U+FFFD. The reserve is only a lower bound.
std::string to_utf8(const SQLWCHAR* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // A high surrogate directly followed by a low one forms a pair. Example D83D DE00: 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. Both units are consumed.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        // Encodes 1, 2, 3 or 4 bytes, split at 0x80, 0x800 and 0x10000.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// "function: {SQLSTATE} message" for every diagnostic record; `state` gets
// the first SQLSTATE.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view function, std::string* state = nullptr) {
    std::string out(function);
    out += ':';
    // Record numbers start at 1. The loop ends at the first call that does not succeed, normally
    // SQL_NO_DATA after the last record.
    for (SQLSMALLINT i = 1;; ++i) {
        // Five SQLSTATE characters plus the NUL the driver writes.
        SQLWCHAR sqlstate[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR msg[1024];
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, sqlstate, &native, msg, 1024, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        const std::string st = to_utf8(sqlstate, 5);
        if (state && state->empty()) *state = st;
        // len is the full message length, which can exceed the 1023 characters the buffer holds
        // before its NUL, so it is clamped. A negative length counts as zero.
        const std::size_t n = len < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), 1023);
        // The doubled braces print literal braces, giving for example " {42S02} message".
        out += fmt::format(" {{{}}} {}", st, detail::one_line(to_utf8(msg, n)));
    }
    return out;
}

// The process-wide environment handle (ODBC 3 behaviour).
SQLHENV environment() {
    // The static is initialised once, even with concurrent callers. If allocation fails, the
    // handle stays SQL_NULL_HENV for the life of the process, and open_odbc reports that.
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
            // The ODBC version must be set on the environment before any connection handle is
            // allocated from it. The result of this call is not checked.
            SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        }
        return h;
    }();
    return env;
}

// ODBC connection-string quoting: values with ; { } = or blanks (or empty
// ones) go in braces with } doubled.
void append_value(std::string& out, std::string_view v) {
    // Example: "pw" stays pw, "p}w" becomes {p}}w}, and an empty value becomes {}.
    const bool plain = !v.empty() && v.find_first_of(";{}= \t\r\n") == std::string_view::npos;
    if (plain) {
        out += v;
        return;
    }
    out += '{';
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
}

// The name and SQL type of one result column, as SQLDescribeColW reports them. The type selects
// the conversion in column_value.
struct Described {
    std::string name;
    SQLSMALLINT sql_type = 0;
};

// Owns one statement handle and frees it on scope exit. When allocation fails, h_ stays
// SQL_NULL_HSTMT, and run checks for that.
class Statement {
public:
    explicit Statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_); }
    ~Statement() {
        if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    }
    // Copying is deleted so the handle cannot be freed twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return h_; }

private:
    SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// Owns one connection handle, which is disconnected and freed when the object is destroyed. Each
// query or execute call allocates and frees its own statement.
class OdbcConnection final : public SqlConnection {
public:
    explicit OdbcConnection(SQLHDBC dbc) : dbc_(dbc) {}
    ~OdbcConnection() override {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    // All rows are read into the ResultSet before stmt frees the handle.
    Result<ResultSet> query(std::string_view sql, std::span<const Value> args) override {
        Statement stmt(dbc_);
        if (auto err = run(stmt, sql, args)) return std::unexpected(std::move(*err));
        return read_rows(stmt.get());
    }

    // The first ExecResult field is always 0 here. The row count comes from SQLRowCount, and the
    // −1 a driver reports when it has no count is turned into 0.
    Result<ExecResult> execute(std::string_view sql, std::span<const Value> args) override {
        Statement stmt(dbc_);
        if (auto err = run(stmt, sql, args)) return std::unexpected(std::move(*err));
        SQLLEN count = 0;
        SQLRowCount(stmt.get(), &count);
        return ExecResult{0, count < 0 ? 0 : static_cast<std::int64_t>(count)};
    }

    // A full round trip through query, so a failure with an 08 SQLSTATE also marks the connection
    // broken.
    Status ping() override {
        auto rs = query("SELECT 1", {});
        if (!rs) return std::move(rs.error());
        return std::nullopt;
    }

    bool alive() override { return !broken(); }

    // broken_ is never cleared once set. Until then, the driver's SQL_ATTR_CONNECTION_DEAD is
    // asked, and if that call fails the connection still counts as not broken.
    bool broken() override {
        if (broken_) return true;
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
            broken_ = dead == SQL_CD_TRUE;
        }
        return broken_;
    }

private:
    // Gathers every diagnostic record of the statement. The first SQLSTATE alone decides whether
    // the connection is marked broken.
    Error statement_error(SQLHSTMT stmt, std::string_view function) {
        std::string state;
        std::string msg = diagnostics(SQL_HANDLE_STMT, stmt, function, &state);
        if (state.starts_with("08")) broken_ = true;  // connection exception class
        return Error{std::move(msg)};
    }

    // With no arguments, a single SQLExecDirectW runs the text. Otherwise the text is prepared,
    // the argument count checked, each value bound, and then executed. SQL_NO_DATA, which ODBC
    // returns for example when a searched UPDATE or DELETE matches no rows, counts as success.
    Status run(Statement& stmt, std::string_view sql, std::span<const Value> args) {
        // The statement handle could not be allocated, so diagnostics come from the connection
        // handle, and the connection is treated as broken.
        if (stmt.get() == SQL_NULL_HSTMT) {
            broken_ = true;
            return Error{diagnostics(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle")};
        }
        // Lengths passed to the driver are in UTF-16 units, so no terminating NUL is needed.
        WString text = to_utf16(sql);
        SQLRETURN rc;
        if (args.empty()) {
            rc = SQLExecDirectW(stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size()));
            if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) return std::nullopt;
            return statement_error(stmt.get(), "SQLExecDirect");
        }
        rc = SQLPrepareW(stmt.get(), text.data(), static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc)) return statement_error(stmt.get(), "SQLPrepare");
        SQLSMALLINT expected = 0;
        // If SQLNumParams itself fails, the check is skipped and binding goes ahead. A count
        // mismatch does not mark the connection broken.
        if (SQL_SUCCEEDED(SQLNumParams(stmt.get(), &expected)) && static_cast<std::size_t>(expected) != args.size()) {
            return Error{fmt::format("sql: expected {} arguments, got {}", expected, args.size())};
        }
        // The driver reads bound buffers only during SQLExecute, so bound must live until then.
        // Its vectors are sized once and never resized, so the addresses handed to the driver stay
        // valid.
        Bound bound(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            // ODBC parameter numbers are 1-based.
            rc = bound.bind(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), args[i]);
            if (!SQL_SUCCEEDED(rc)) return statement_error(stmt.get(), "SQLBindParameter");
        }
        rc = SQLExecute(stmt.get());
        if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) return std::nullopt;
        return statement_error(stmt.get(), "SQLExecute");
    }

    // Storage of bound arguments; it must outlive SQLExecute.
    struct Bound {
        // One slot per argument in each vector. An argument uses only the slot that matches its
        // type, and lengths[i] is its length/indicator, which the driver reads at execute time.
        std::vector<WString> texts;
        std::vector<std::int64_t> ints;
        std::vector<double> doubles;
        std::vector<float> floats;
        std::vector<unsigned char> bits;
        std::vector<SQLLEN> lengths;

        explicit Bound(std::size_t n) : texts(n), ints(n), doubles(n), floats(n), bits(n), lengths(n) {}

        SQLRETURN bind(SQLHSTMT stmt, SQLUSMALLINT pos, const Value& v) {
            const std::size_t i = pos - 1;
            SQLLEN& len = lengths[i];
            // Binds text as UTF-16 SQL_WVARCHAR. The length is in bytes, and the column size is in
            // characters with a minimum of 1 so that an empty string still has a valid size.
            // Example "abc": 3 units, len 6 with a 2-byte SQLWCHAR, column size 3.
            auto text = [&](std::string_view s) {
                texts[i] = to_utf16(s);
                len = static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR));
                return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                        std::max<SQLULEN>(texts[i].size(), 1), 0, texts[i].data(), len, &len);
            };
            return std::visit(
                [&](const auto& x) -> SQLRETURN {
                    using T = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<T, Null>) {
                        // The SQL_NULL_DATA indicator alone makes the parameter NULL, so no data
                        // buffer is bound.
                        len = SQL_NULL_DATA;
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                                                &len);
                    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                        // Both integer widths are widened into the same 64-bit slot and sent as
                        // BIGINT.
                        ints[i] = x;
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[i],
                                                0, nullptr);
                    } else if constexpr (std::is_same_v<T, float>) {
                        floats[i] = x;
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &floats[i], 0,
                                                nullptr);
                    } else if constexpr (std::is_same_v<T, double>) {
                        doubles[i] = x;
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                                &doubles[i], 0, nullptr);
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        return text(x);
                    } else if constexpr (std::is_same_v<T, Bytes>) {
                        // Bytes are bound on the argument's own storage, which stays alive because
                        // args spans the whole of run. Empty data gets column size 1 and length 0.
                        len = static_cast<SQLLEN>(x.data.size());
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                                std::max<SQLULEN>(x.data.size(), 1), 0,
                                                const_cast<char*>(x.data.data()), len, &len);
                    } else {
                        // Any Other value except a boolean is sent as its text. A boolean goes as
                        // BIT 0 or 1.
                        if (x.type != Other::Type::boolean) return text(x.text);
                        bits[i] = x.flag ? 1 : 0;
                        return SQLBindParameter(stmt, pos, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &bits[i], 0,
                                                nullptr);
                    }
                },
                v);
        }
    };

    Result<ResultSet> read_rows(SQLHSTMT stmt) {
        ResultSet rs;
        SQLSMALLINT ncols = 0;
        // Zero columns means the statement produced no result set, for example an INSERT sent
        // through query. That gives a ResultSet with no columns and no rows.
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &ncols))) return std::unexpected(statement_error(stmt, "SQLNumResultCols"));
        if (ncols <= 0) return rs;
        std::vector<Described> cols(static_cast<std::size_t>(ncols));
        for (SQLSMALLINT c = 0; c < ncols; ++c) {
            // Room for 255 characters plus NUL. name_len reports the full length even when the
            // name was truncated, so it is clamped to 255 below.
            SQLWCHAR name[256];
            SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c + 1), name, 256, &name_len, &type,
                                               &size, &digits, &nullable))) {
                return std::unexpected(statement_error(stmt, "SQLDescribeCol"));
            }
            cols[static_cast<std::size_t>(c)] = {to_utf8(name, std::min<std::size_t>(std::max<SQLSMALLINT>(name_len, 0), 255)), type};
            rs.columns.push_back(cols[static_cast<std::size_t>(c)].name);
        }
        // Columns are read with SQLGetData in ascending order within each row, which every ODBC
        // driver accepts. An error on any column discards the whole result.
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) return std::unexpected(statement_error(stmt, "SQLFetch"));
            Row row;
            row.reserve(cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) {
                auto v = column_value(stmt, static_cast<SQLUSMALLINT>(c + 1), cols[c].sql_type);
                if (!v) return std::unexpected(std::move(v.error()));
                row.push_back(std::move(*v));
            }
            rs.rows.push_back(std::move(row));
        }
        return rs;
    }

    // A fixed-size value; nullopt for NULL.
    template <class T>
    Result<std::optional<T>> fixed(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT ctype) {
        // Value-initialised, so fields the driver does not fill stay zero.
        T v{};
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, col, ctype, &v, sizeof v, &ind);
        if (!SQL_SUCCEEDED(rc)) return std::unexpected(statement_error(stmt, "SQLGetData"));
        // A NULL column yields an empty optional. The error path above stays distinct.
        if (ind == SQL_NULL_DATA) return std::optional<T>{};
        return std::optional<T>{v};
    }

    // A variable-length value read in pieces; nullopt for NULL. `terminator`
    // is the size of the terminating NUL the driver puts in each piece.
    Result<std::optional<std::string>> pieces(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT ctype,
                                              std::size_t terminator) {
        std::string out;
        char buf[8192];
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(stmt, col, ctype, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) return std::unexpected(statement_error(stmt, "SQLGetData"));
            if (ind == SQL_NULL_DATA) return std::optional<std::string>{};
            // Bytes of data a full piece can hold, leaving space for the terminator: 8192 for
            // binary, 8191 for char, and 8190 for wide text with a 2-byte SQLWCHAR.
            const std::size_t room = sizeof buf - terminator;
            // The driver reports either SQL_NO_TOTAL or the bytes still remaining. Either that or
            // more bytes than room means the buffer is full and more follows. Example: a
            // 10000-byte binary value gives 8192 and then 1808 bytes, with the second call
            // returning SQL_SUCCESS.
            const bool more = ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) > room;
            out.append(buf, more ? room : static_cast<std::size_t>(ind));
            // SQL_SUCCESS, or a remainder that fitted, means the value is complete. Otherwise the
            // next SQLGetData continues where this one stopped.
            if (rc == SQL_SUCCESS || !more) break;
        }
        return std::optional<std::string>{std::move(out)};
    }

    Result<Value> column_value(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT type) {
        // Unwraps a Result<optional<T>>: an error passes through, an empty optional becomes Null,
        // and otherwise make builds the Value.
        auto value_of = [](auto&& got, auto&& make) -> Result<Value> {
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got) return Null{};
            return make(std::move(**got));
        };
        switch (type) {
            case SQL_BIT:
                return value_of(fixed<unsigned char>(stmt, col, SQL_C_BIT),
                                [](unsigned char b) -> Value { return boolean_value(b != 0); });
            case SQL_TINYINT:
            // Narrower integer columns are fetched as 32-bit, and the driver widens them.
            case SQL_SMALLINT:
            case SQL_INTEGER:
                return value_of(fixed<SQLINTEGER>(stmt, col, SQL_C_SLONG),
                                [](SQLINTEGER v) -> Value { return static_cast<std::int32_t>(v); });
            case SQL_BIGINT:
                return value_of(fixed<SQLBIGINT>(stmt, col, SQL_C_SBIGINT),
                                [](SQLBIGINT v) -> Value { return static_cast<std::int64_t>(v); });
            case SQL_REAL:
                return value_of(fixed<SQLREAL>(stmt, col, SQL_C_FLOAT), [](SQLREAL v) -> Value { return v; });
            case SQL_FLOAT:
            case SQL_DOUBLE:
                return value_of(fixed<SQLDOUBLE>(stmt, col, SQL_C_DOUBLE), [](SQLDOUBLE v) -> Value { return v; });
            case SQL_NUMERIC:
            case SQL_DECIMAL:
                // Fetched as the driver's character text and kept as Bytes, so the digits are not
                // rounded through a binary floating type.
                return value_of(pieces(stmt, col, SQL_C_CHAR, 1), [](std::string s) -> Value { return Bytes{std::move(s)}; });
            case SQL_CHAR:
            case SQL_VARCHAR:
            case SQL_LONGVARCHAR:
            case SQL_WCHAR:
            case SQL_WVARCHAR:
            case SQL_WLONGVARCHAR:
                return value_of(pieces(stmt, col, SQL_C_WCHAR, sizeof(SQLWCHAR)), [](std::string s) -> Value {
                    // pieces returns raw bytes, which are read back here as UTF-16 units: byte
                    // count divided by sizeof(SQLWCHAR).
                    return to_utf8(reinterpret_cast<const SQLWCHAR*>(s.data()), s.size() / sizeof(SQLWCHAR));
                });
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_LONGVARBINARY:
                return value_of(pieces(stmt, col, SQL_C_BINARY, 0), [](std::string s) -> Value { return Bytes{std::move(s)}; });
            case SQL_TYPE_DATE:
            case SQL_DATE:
                return value_of(fixed<SQL_DATE_STRUCT>(stmt, col, SQL_C_TYPE_DATE), [](const SQL_DATE_STRUCT& d) -> Value {
                    return Other{Other::Type::date_time, false, format_rfc3339(CivilTime{d.year, d.month, d.day})};
                });
            case SQL_TYPE_TIME:
            case SQL_TIME:
                return value_of(fixed<SQL_TIME_STRUCT>(stmt, col, SQL_C_TYPE_TIME), [](const SQL_TIME_STRUCT& t) -> Value {
                    // A time-only column gets the date year 0, month 1, day 1 before formatting.
                    return Other{Other::Type::date_time, false,
                                 format_rfc3339(CivilTime{0, 1, 1, t.hour, t.minute, t.second})};
                });
            case SQL_TYPE_TIMESTAMP:
            case SQL_TIMESTAMP:
                return value_of(fixed<SQL_TIMESTAMP_STRUCT>(stmt, col, SQL_C_TYPE_TIMESTAMP),
                                [](const SQL_TIMESTAMP_STRUCT& t) -> Value {
                                    return Other{Other::Type::date_time, false,
                                                 format_rfc3339(CivilTime{t.year, t.month, t.day, t.hour, t.minute,
                                                                          t.second, static_cast<int>(t.fraction)})};
                                });
            default:
                // Any other SQL type is fetched as wide text and tagged unknown.
                return value_of(pieces(stmt, col, SQL_C_WCHAR, sizeof(SQLWCHAR)), [](std::string s) -> Value {
                    return Other{Other::Type::unknown, false,
                                 to_utf8(reinterpret_cast<const SQLWCHAR*>(s.data()), s.size() / sizeof(SQLWCHAR))};
                });
        }
    }

    // Owned. It is disconnected and freed only by the destructor.
    SQLHDBC dbc_;
    // Set by a failed statement allocation, by an 08 SQLSTATE or by the driver's dead-connection
    // report, and never reset.
    bool broken_ = false;
};

}  // namespace

std::string odbc_connection_string(const ConnectionFields& f) {
    std::string out;
    // 48 covers the fixed keys, which take 40 characters. Braces added by quoting may still grow
    // the string.
    out.reserve(48 + f.host.size() + f.database.size() + f.user.size() + f.password.size());
    out += "server=";
    append_value(out, f.host);
    out += ";database=";
    append_value(out, f.database);
    // The DSN is fixed, so the data source's settings pick the driver. Each value is quoted, so a
    // ; inside it cannot start another key. Example: host db1, database app, user u, password p;w
    // gives server=db1;database=app;DSN=tracking;Uid=u;Pwd={p;w}.
    out += ";DSN=tracking;Uid=";
    append_value(out, f.user);
    out += ";Pwd=";
    append_value(out, f.password);
    return out;
}

OpenResult open_odbc(const ConnectionFields& f, std::size_t max_open) {
    // Field errors return before any ODBC call is made.
    if (auto err = detail::check_fields(f)) return OpenResult{nullptr, std::move(err)};
    static std::once_flag init;
    std::call_once(init, [] { environment(); });
    // If the environment could not be allocated, every open fails here with the same message.
    if (environment() == SQL_NULL_HENV) return OpenResult{nullptr, Error{"SQLAllocHandle: no ODBC environment"}};
    // The connection string is converted to UTF-16 once, and the pool calls this factory for each
    // new connection.
    auto connect = [text = to_utf16(odbc_connection_string(f))]() -> Result<std::unique_ptr<SqlConnection>> {
        WString in = text;  // the API takes it as writable; each attempt gets its own
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc))) {
            return fail(diagnostics(SQL_HANDLE_ENV, environment(), "SQLAllocHandle"));
        }
        // The login timeout must be set before connecting. Its result is not checked.
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_timeout_seconds), 0);
        // NOPROMPT with no window handle makes the driver fail instead of asking for missing
        // values. The completed connection string is not requested.
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, in.data(), static_cast<SQLSMALLINT>(in.size()),
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            // Diagnostics belong to the handle, so they are read before it is freed.
            std::string msg = diagnostics(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            return fail(std::move(msg));
        }
        // The new connection takes ownership of dbc from here on.
        return std::make_unique<OdbcConnection>(dbc);
    };
    // The pool, named "odbc", receives the factory and max_open, and detail::ping_new_pool
    // produces the OpenResult from it.
    return detail::ping_new_pool(std::make_shared<SqlPool>("odbc", std::move(connect), max_open));
}

}  // namespace talora::db
