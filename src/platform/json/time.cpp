/*
 * Converts between a Time held as Unix seconds plus nanoseconds and RFC 3339 text. The factory
 * functions normalise their input so the nanosecond part lies in [0, 1e9), and they clear the zero
 * flag; only a default Time, or parsing the exact zero text, keeps that flag set. Writing goes
 * through local_parts, so the text shows the machine's local time and offset. Parsing turns any
 * offset back into UTC seconds with days_from_civil. The zero time is written and read as
 * 0001-01-01T00:00:00Z, so it survives a round trip.
 */
#include "platform/json/time.hpp"

#include <cstdio>
#include <ctime>

namespace talora::json {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so a leap day is the last day of
    // its counting year. For 2000-03-01, y stays 2000, era is 5, and yoe and doy are 0, giving
    // 5*146097 - 719468 = 11017 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: m=3 gives 0, and m=1 gives (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Writes v as exactly two digits; callers pass values from 0 to 99.
void append_2(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Reads n decimal digits at pos into value, and fails on a text too short for them or on any
// non-digit.
bool digits(std::string_view s, size_t pos, size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Time Time::now() { return from(std::chrono::system_clock::now()); }

Time Time::from_unix(int64_t seconds, int32_t nanos) {
    Time t;
    t.sec_ = seconds;
    t.nsec_ = nanos;
    t.zero_ = false;
    return t;
}

// Integer division truncates toward zero, so a negative remainder is borrowed from the seconds: -1
// ms becomes second -1 with 999000000 ns.
Time Time::from_unix_millis(int64_t millis) {
    int64_t s = millis / 1000;
    int64_t ms = millis % 1000;
    if (ms < 0) {
        ms += 1000;
        s -= 1;
    }
    return from_unix(s, static_cast<int32_t>(ms * 1000000));
}

Time Time::from(std::chrono::system_clock::time_point tp) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    int64_t s = ns / 1000000000;
    int64_t r = ns % 1000000000;
    if (r < 0) {
        r += 1000000000;
        s -= 1;
    }
    return from_unix(s, static_cast<int32_t>(r));
}

int64_t Time::unix_millis() const noexcept {
    if (zero_) return -62135596800000;  // 0001-01-01T00:00:00Z
    return sec_ * 1000 + nsec_ / 1000000;
}

std::chrono::system_clock::time_point Time::time_point() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

LocalParts local_parts(int64_t unix_seconds, int32_t nanos) {
    std::tm tm{};
    const time_t t = static_cast<time_t>(unix_seconds);
    // localtime_r applies the process time zone, and tm_gmtoff is the offset east of UTC in
    // seconds.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos, tm.tm_gmtoff};
}

void Time::append_rfc3339(std::string& out) const {
    if (zero_) {
        out += "0001-01-01T00:00:00Z";
        return;
    }
    const LocalParts p = local_parts(sec_, nsec_);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", p.year);
    out += buf;
    out.push_back('-');
    append_2(out, p.month);
    out.push_back('-');
    append_2(out, p.day);
    out.push_back('T');
    append_2(out, p.hour);
    out.push_back(':');
    append_2(out, p.minute);
    out.push_back(':');
    append_2(out, p.second);
    // Prints nine zero-padded digits and trims the trailing zeros: 120000000 ns prints "120000000"
    // and appends ".12", while a whole second prints no fraction.
    if (nsec_ != 0) {
        char frac[10];
        std::snprintf(frac, sizeof frac, "%09d", nsec_);
        int len = 9;
        while (len > 0 && frac[len - 1] == '0') --len;
        out.push_back('.');
        out.append(frac, static_cast<size_t>(len));
    }
    if (p.offset_seconds == 0) {
        out.push_back('Z');
    } else {
        long off = p.offset_seconds;
        out.push_back(off < 0 ? '-' : '+');
        if (off < 0) off = -off;
        // The offset is shown as hours and minutes only, so any leftover seconds are dropped.
        append_2(out, static_cast<int>(off / 3600));
        out.push_back(':');
        append_2(out, static_cast<int>(off / 60 % 60));
    }
}

std::string Time::rfc3339() const {
    std::string out;
    // 35 is the longest form: 19 date and time characters, a point with nine digits, and a
    // six-character offset.
    out.reserve(35);
    append_rfc3339(out);
    return out;
}

Result<Time> Time::parse_rfc3339(std::string_view s) {
    auto bad = [&] { return fail("parsing time \"" + std::string(s) + "\" as RFC 3339: cannot parse"); };
    int y, mo, d, h, mi, se;
    // The first digits call bounds-checks itself, and the size check then covers every later fixed
    // position, so any text shorter than 20 characters fails.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return bad();
    // Checks each field's range only, so a leap second such as 60 is rejected.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return bad();
    size_t pos = 19;
    int32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        // Digits past the ninth are consumed but do not change the value, so the fraction is
        // truncated to nanoseconds. ".5" reads one digit and is scaled to 500000000.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 9) {
                nanos = nanos * 10 + (s[pos] - '0');
                ++n;
            }
            ++pos;
        }
        if (n == 0) return bad();
        for (; n < 9; ++n) nanos *= 10;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The offset must be [+-]hh:mm; the pos + 3 test ensures s[pos + 3] exists before it is
        // compared.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return bad();
        // The offset is subtracted below to reach UTC: 12:00+05:30 gives 19800 seconds and means
        // 06:30Z.
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();
    const int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                         mi * 60 + se - offset;
    // The zero text maps back to the default Time, so is_zero holds after a round trip. The same
    // instant spelled with a non-zero offset yields an ordinary Time instead.
    if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && nanos == 0 && offset == 0) return Time{};
    return from_unix(secs, nanos);
}

}  // namespace talora::json
