// PostgreSQL through libpq. Results come in text format and get their kind
// from the column type (see sql_open.hpp).
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>

#include "platform/db/date_time.hpp"
#include "platform/db/driver_common.hpp"
#include "platform/db/socket_state.hpp"

namespace talora::db {
namespace {

// Type OIDs of the catalogue (pg_type.dat); stable across releases.
enum : Oid {
    // The enumerators are matched against PQftype in pg_value and pg_time_text, and oid_bytea also
    // tags binary parameters in Params. A column of any type not listed here falls to the default
    // branch of pg_value and comes back as raw Bytes.
    oid_bool = 16,
    oid_bytea = 17,
    oid_char = 18,
    oid_int8 = 20,
    oid_int2 = 21,
    oid_int4 = 23,
    oid_text = 25,
    oid_float4 = 700,
    oid_float8 = 701,
    oid_varchar = 1043,
    oid_date = 1082,
    oid_time = 1083,
    oid_timestamp = 1114,
    oid_timestamptz = 1184,
    oid_timetz = 1266,
};

// Parameters no connection value can touch: values are quoted, and libpq
// would let a later key win anyway, so these come last.
constexpr std::string_view fixed_parameters =
    " connect_timeout=10 keepalives=1 keepalives_idle=30 keepalives_interval=10 keepalives_count=3"
    " client_encoding=UTF8 options='-c DateStyle=ISO'";

// libpq key/value quoting: empty values and values with blanks, quotes or
// backslashes go in single quotes, with ' and \ escaped by a backslash.
void append_value(std::string& out, std::string_view v) {
    // An empty value is never plain, so it is written as '' rather than leaving nothing after the
    // equals sign. A value such as "a b" or "x\y" also takes the quoted path below.
    bool plain = !v.empty();
    for (char c : v) {
        if (c == '\'' || c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += v;
        return;
    }
    // Inside quotes only the quote and the backslash need escaping; blanks stay as they are.
    // Example: it's becomes 'it\'s'.
    out += '\'';
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
}

// Reads `width` digits (or, with width 0, one or more) at pos.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t width) {
    // The scan stops once width digits are taken. With width 2, "20240" reads 20 and leaves pos on
    // the final 0. With width 0 it takes every digit, which is how years of any length are read.
    std::size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9' && (width == 0 || end - pos < width)) ++end;
    // Too few digits, or none at all, fails and leaves pos where it was. Example: "7:" with width
    // 2 gives nullopt.
    if (end == pos || (width != 0 && end - pos != width)) return std::nullopt;
    int v = 0;
    std::from_chars(s.data() + pos, s.data() + end, v);
    pos = end;
    return v;
}

// Consumes c only when it is the next character. On a mismatch or at the end, pos is unchanged, so
// callers can chain checks with &&.
bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// "HH:MM:SS[.ffffff]" into t.
bool parse_clock(std::string_view s, std::size_t& pos, CivilTime& t) {
    // Hours, minutes and seconds must be exactly two digits each, so "9:05:00" fails and
    // pg_time_text returns the server's text unchanged.
    auto h = digits(s, pos, 2);
    if (!h || !expect(s, pos, ':')) return false;
    auto m = digits(s, pos, 2);
    if (!m || !expect(s, pos, ':')) return false;
    auto sec = digits(s, pos, 2);
    if (!sec) return false;
    t.hour = *h, t.minute = *m, t.second = *sec;
    // Fraction digits are weighted from 10^8 down. ".5" gives 500000000 ns and ".123456" gives
    // 123456000 ns. Once scale reaches zero, any digit past the ninth adds nothing. Without a
    // fraction, t.nanos keeps its initial value.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int scale = 100'000'000, nanos = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        t.nanos = nanos;
    }
    return true;
}

// "+hh", "+hh:mm" or "+hh:mm:ss" (seconds are dropped, as RFC 3339 has none).
bool parse_offset(std::string_view s, std::size_t& pos, CivilTime& t) {
    // The sign is required, so a bare "05" is not an offset and the whole text is kept as written.
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto h = digits(s, pos, 2);
    if (!h) return false;
    // The loop reads minutes and then seconds, each only after a ':'. Example: "-05:30" gives
    // 5*3600 + 30*60 = 19800, stored as -19800.
    int offset = *h * 3600;
    for (int unit : {60, 1}) {
        if (pos >= s.size() || s[pos] != ':') break;
        ++pos;
        auto v = digits(s, pos, 2);
        if (!v) return false;
        offset += *v * unit;
    }
    t.offset_seconds = sign * offset;
    return true;
}

// Date/time text of DateStyle ISO as RFC 3339; a date alone is its midnight,
// a time alone falls on 0000-01-01, no zone means UTC. Texts that do not fit
// (infinity, BC dates) are kept as the server wrote them.
std::string pg_time_text(std::string_view s, Oid type) {
    // Example: a timestamptz "2024-03-05 10:00:00+01" parses every part and gets offset 3600. A
    // time or timetz skips the date block entirely.
    CivilTime t{};
    std::size_t pos = 0;
    bool ok = true;
    const bool has_date = type == oid_date || type == oid_timestamp || type == oid_timestamptz;
    const bool has_clock = type != oid_date;
    if (has_date) {
        // Width 0 lets the year have any number of digits. A text such as "infinity" fails here at
        // its first letter.
        auto y = digits(s, pos, 0);
        ok = y && expect(s, pos, '-');
        auto mo = ok ? digits(s, pos, 2) : std::nullopt;
        ok = ok && mo && expect(s, pos, '-');
        auto d = ok ? digits(s, pos, 2) : std::nullopt;
        ok = ok && d;
        if (ok) t.year = *y, t.month = *mo, t.day = *d;
        if (ok && has_clock) ok = expect(s, pos, ' ');
    } else {
        t.year = 0;
    }
    if (ok && has_clock) ok = parse_clock(s, pos, t);
    if (ok && (type == oid_timestamptz || type == oid_timetz)) ok = parse_offset(s, pos, t);
    // A failed step, or any character left over after the last part (for example a trailing "
    // BC"), returns the input untouched instead of a partial conversion.
    if (!ok || pos != s.size()) return std::string(s);
    return format_rfc3339(t);
}

Value pg_value(const PGresult* res, int row, int col) {
    // NULL is tested first, before the column type is looked at. The length comes from PQgetlength
    // rather than from a terminator.
    if (PQgetisnull(res, row, col)) return Null{};
    const char* text = PQgetvalue(res, row, col);
    const std::string_view s(text, static_cast<std::size_t>(PQgetlength(res, row, col)));
    switch (const Oid type = PQftype(res, col)) {
        case oid_int2:
        case oid_int4:
        case oid_int8: {
            std::int64_t v = 0;
            // All three integer widths widen to int64. If the text does not parse, v stays 0.
            std::from_chars(s.data(), s.data() + s.size(), v);
            return v;
        }
        case oid_float4:
        case oid_float8: {
            double v = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // from_chars gives up on "Infinity" after "inf"; strtod reads it all
            if (ec != std::errc{} || end != s.data() + s.size()) v = std::strtod(text, nullptr);
            return v;
        }
        case oid_char:
        case oid_text:
        case oid_varchar:
            return std::string(s);
        case oid_bytea: {
            std::size_t n = 0;
            // Text-format bytea arrives escaped, and PQunescapeBytea decodes it into a libpq
            // buffer that must be released with PQfreemem. If decoding fails, the escaped text
            // itself is returned as Bytes.
            unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
            if (!raw) return Bytes{std::string(s)};
            Bytes b{std::string(reinterpret_cast<const char*>(raw), n)};
            PQfreemem(raw);
            return b;
        }
        case oid_bool:
            // The text format writes booleans as "t" or "f"; anything other than "t" gives false.
            return boolean_value(s == "t");
        case oid_date:
        case oid_time:
        case oid_timetz:
        case oid_timestamp:
        case oid_timestamptz:
            // Date and time columns stay text, tagged date_time with flag false, after
            // pg_time_text has normalised them where it can.
            return Other{Other::Type::date_time, false, pg_time_text(s, type)};
        default:
            return Bytes{std::string(s)};
    }
}

// "SEVERITY: message" from a failed result, or libpq's own text when the
// failure never reached the server.
std::string result_error(const PGresult* res, const PGconn* conn) {
    // Severity and primary message come from the server's error report. When either is missing,
    // the result's own message is used. With no result at all, the connection's last message is
    // used.
    if (res) {
        const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        if (severity && primary) return fmt::format("{}: {}", severity, primary);
        const char* msg = PQresultErrorMessage(res);
        if (msg && *msg) return detail::one_line(msg);
    }
    return detail::one_line(PQerrorMessage(conn));
}

// Installed on each new connection so that server notices are dropped instead of going to libpq's
// default handler.
void ignore_notice(void*, const char*) {}

// Lets run hand results back as ResultPtr, so PQclear runs on every path, including early error
// returns.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Owns conn_ from construction until the destructor calls PQfinish. query and execute both go
// through run, which has already turned any failing status into an error, so they only shape a
// successful result.
class PgConnection final : public SqlConnection {
public:
    explicit PgConnection(PGconn* conn) : conn_(conn) {}
    ~PgConnection() override { PQfinish(conn_); }

    Result<ResultSet> query(std::string_view sql, std::span<const Value> args) override {
        auto res = run(sql, args);
        if (!res) return std::unexpected(std::move(res.error()));
        ResultSet rs;
        PGresult* r = res->get();
        // A statement that returns no rows (COMMAND_OK or EMPTY_QUERY) gives an empty ResultSet
        // with no columns, not an error.
        if (PQresultStatus(r) != PGRES_TUPLES_OK) return rs;
        const int ncols = PQnfields(r), nrows = PQntuples(r);
        rs.columns.reserve(static_cast<std::size_t>(ncols));
        for (int c = 0; c < ncols; ++c) rs.columns.emplace_back(PQfname(r, c));
        rs.rows.reserve(static_cast<std::size_t>(nrows));
        for (int i = 0; i < nrows; ++i) {
            Row row;
            row.reserve(static_cast<std::size_t>(ncols));
            // Each cell gets its kind from its column's type via pg_value, so all rows of a column
            // share a kind apart from Null.
            for (int c = 0; c < ncols; ++c) row.push_back(pg_value(r, i, c));
            rs.rows.push_back(std::move(row));
        }
        return rs;
    }

    Result<ExecResult> execute(std::string_view sql, std::span<const Value> args) override {
        auto res = run(sql, args);
        if (!res) return std::unexpected(std::move(res.error()));
        ExecResult out;  // PostgreSQL reports no last insert id
        // PQcmdTuples gives the count as text, for example "3" after "UPDATE 3". When it is empty,
        // from_chars fails and rows_affected keeps its initial value.
        std::string_view n = PQcmdTuples(res->get());
        std::from_chars(n.data(), n.data() + n.size(), out.rows_affected);
        return out;
    }

    Status ping() override {
        // An empty query string is answered with EMPTY_QUERY, which run counts as success, so any
        // error here means the round trip failed.
        auto res = run("", {});
        if (!res) return std::move(res.error());
        return std::nullopt;
    }

    // alive asks more than broken: a connection that libpq still reports as OK but whose socket
    // fails idle_socket_ok is neither alive nor broken.
    bool alive() override { return PQstatus(conn_) == CONNECTION_OK && idle_socket_ok(PQsocket(conn_)); }

    bool broken() override { return PQstatus(conn_) != CONNECTION_OK; }

private:
    Result<ResultPtr> run(std::string_view sql, std::span<const Value> args) {
        // libpq needs a terminated string, and the string_view may not be one.
        const std::string text(sql);
        ResultPtr res;
        // Without arguments PQexec runs the text as is. With arguments PQexecParams is used, and
        // its final 0 asks for text-format results, which pg_value expects.
        if (args.empty()) {
            res.reset(PQexec(conn_, text.c_str()));
        } else {
            Params p(args);
            res.reset(PQexecParams(conn_, text.c_str(), static_cast<int>(args.size()), p.types.data(),
                                   p.values.data(), p.lengths.data(), p.formats.data(), 0));
        }
        // A null result is treated as a fatal error, so result_error falls back to the
        // connection's message.
        const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) return res;
        return fail(result_error(res.get(), conn_));
    }

    // Arguments in text format, except bytes (binary bytea); the server infers
    // the other types from the statement.
    struct Params {
        // Holds the formatted text that values points into. It is sized once before the loop and
        // never grows, so earlier c_str pointers stay valid.
        std::vector<std::string> texts;
        std::vector<Oid> types;
        std::vector<const char*> values;
        std::vector<int> lengths, formats;

        explicit Params(std::span<const Value> args) {
            texts.resize(args.size());
            types.assign(args.size(), 0);
            // Null arguments keep a null value pointer and type 0, so they are sent as SQL NULL
            // and the server infers their type.
            values.assign(args.size(), nullptr);
            lengths.assign(args.size(), 0);
            formats.assign(args.size(), 0);
            for (std::size_t i = 0; i < args.size(); ++i) {
                std::visit(
                    [&](const auto& v) {
                        using T = std::decay_t<decltype(v)>;
                        if constexpr (std::is_same_v<T, Null>) {
                            return;
                        } else if constexpr (std::is_same_v<T, Bytes>) {
                            // Bytes are sent in binary format with an explicit length and the
                            // bytea type, so zero bytes inside them survive with no escaping.
                            types[i] = oid_bytea;
                            formats[i] = 1;
                            values[i] = v.data.data();
                            lengths[i] = static_cast<int>(v.data.size());
                            return;
                        } else if constexpr (std::is_same_v<T, std::string>) {
                            // Strings point straight at the argument's own buffer. args outlives
                            // the PQexecParams call inside run, so no copy is needed.
                            values[i] = v.c_str();
                            return;
                        } else if constexpr (std::is_same_v<T, Other>) {
                            // A boolean Other is sent as "true" or "false"; other kinds of Other
                            // send their text.
                            texts[i] = v.type == Other::Type::boolean ? (v.flag ? "true" : "false") : v.text;
                        } else {
                            texts[i] = fmt::format("{}", v);
                        }
                        values[i] = texts[i].c_str();
                    },
                    args[i]);
            }
        }
    };

    PGconn* conn_;
};

}  // namespace

// Example: a user "a b" with an empty password gives "user='a b' ... password='' ...". Each value
// goes through append_value, so a blank or quote in a field cannot start another key.
std::string postgres_conninfo(const ConnectionFields& f) {
    std::string out;
    out.reserve(96 + f.user.size() + f.database.size() + f.password.size() + f.host.size());
    out += "user=";
    append_value(out, f.user);
    out += " dbname=";
    append_value(out, f.database);
    out += " password=";
    append_value(out, f.password);
    out += " host=";
    append_value(out, f.host);
    out += " sslmode=disable";
    out += fixed_parameters;
    return out;
}

OpenResult open_postgres(const ConnectionFields& f, std::size_t max_open) {
    // Field checks run before any text is built, so a rejected field never reaches libpq.
    if (auto err = detail::check_fields(f)) return OpenResult{nullptr, std::move(err)};
    std::string conninfo = postgres_conninfo(f);
    char* parse_error = nullptr;
    // The text is parsed once here only to report syntax errors when the pool is opened. The
    // parsed options are freed right away and connections use the text itself.
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parse_error);
    if (!parsed) {
        // parse_error is a libpq allocation, so it is released with PQfreemem after its text has
        // been copied into err.
        Error err{parse_error ? detail::one_line(parse_error) : "invalid connection text"};
        PQfreemem(parse_error);
        return OpenResult{nullptr, std::move(err)};
    }
    PQconninfoFree(parsed);
    // The lambda owns its own copy of the text, so each new pool connection can be opened long
    // after this function has returned.
    auto connect = [conninfo = std::move(conninfo)]() -> Result<std::unique_ptr<SqlConnection>> {
        PGconn* conn = PQconnectdb(conninfo.c_str());
        // PQconnectdb returns null only when it cannot allocate the connection object.
        if (!conn) return fail("out of memory");
        if (PQstatus(conn) != CONNECTION_OK) {
            // The message lives in conn, so it is copied before PQfinish releases a connection
            // that failed.
            std::string msg = detail::one_line(PQerrorMessage(conn));
            PQfinish(conn);
            return fail(std::move(msg));
        }
        PQsetNoticeProcessor(conn, ignore_notice, nullptr);
        return std::make_unique<PgConnection>(conn);
    };
    // ping_new_pool receives the pool, which is named "postgres", and with it the limit of
    // max_open connections.
    return detail::ping_new_pool(std::make_shared<SqlPool>("postgres", std::move(connect), max_open));
}

}  // namespace talora::db
