/*
 * Converts between seconds since the Unix epoch and HTTP date text using only integer civil-date
 * arithmetic on proleptic Gregorian day numbers, in both directions. format_http_date always
 * writes the IMF-fixdate form in GMT. parse_http_date tries three fixed layouts in turn, each with
 * a fresh Scanner, and to_unix then checks the fields' ranges. current_http_date keeps one
 * formatted string per thread and rebuilds it only when the second changes.
 */
#include "platform/http/http_date.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace talora::http {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts January and February as months of the previous year, so the leap day is the last day
    // of this shifted year and the month arithmetic needs no leap test.
    y -= m <= 2;
    // era is the 400-year cycle, rounded towards minus infinity for negative years, so yoe always
    // lies in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // doy counts days from 1 March. For 2 March, m=3 gives (153*0+2)/5 + 2 - 1 = 1.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306 and doe=135080, and 4*146097+135080
    // is exactly 719468, so that date yields 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    // This is the inverse of days_from_civil. mp runs 0..11 from March, and y + (m <= 2) moves
    // January and February back into the following calendar year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12. to_unix tests the month before the day, so its short-circuit never lets a
    // bad month reach this table.
    return m == 2 && leap(y) ? 29 : kLen[m - 1];
}

// A small cursor over the text being parsed.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}
    bool literal(std::string_view lit) {
        // substr clamps at the end, so a literal longer than the remaining text simply fails to
        // match and never throws.
        if (s_.substr(pos_, lit.size()) != lit) return false;
        pos_ += lit.size();
        return true;
    }
    // Exactly `width` digits.
    bool number(int width, unsigned& out) {
        // A short or non-digit run fails and may leave pos_ partway. That is harmless because each
        // layout starts over with its own Scanner.
        out = 0;
        for (int i = 0; i < width; ++i) {
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
            out = out * 10 + static_cast<unsigned>(s_[pos_++] - '0');
        }
        return true;
    }
    template <std::size_t N>
    bool one_of(const std::array<std::string_view, N>& names, unsigned& index) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                index = static_cast<unsigned>(i);
                return true;
            }
        }
        return false;
    }
    // A zone abbreviation such as GMT or UTC; any is read as UTC.
    bool zone() {
        // Takes a run of 3 to 5 upper-case letters. A longer run fails rather than being split,
        // and no offset is ever applied.
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] >= 'A' && s_[pos_ + n] <= 'Z') ++n;
        if (n < 3 || n > 5) return false;
        pos_ += n;
        return true;
    }
    bool done() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

std::optional<std::int64_t> to_unix(std::int64_t year, unsigned month, unsigned day, unsigned h, unsigned m,
                                    unsigned s) {
    // Rejects values that scanned as digits but are out of range, such as 31 Feb or hour 24.
    // Seconds stop at 59, so a leap second 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || h > 23 || m > 59 || s > 59) {
        return std::nullopt;
    }
    return days_from_civil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
}

bool clock(Scanner& sc, unsigned& h, unsigned& m, unsigned& s) {
    return sc.number(2, h) && sc.literal(":") && sc.number(2, m) && sc.literal(":") && sc.number(2, s);
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
    // Division truncates towards zero, so a negative remainder is moved into 0..86399 and the day
    // moved back by one: -1 becomes day -1 at 23:59:59.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    // For negative days, days % 7 lies in -6..0, and adding 11 keeps the sum positive. Day 0 gives
    // index 4, "Thu".
    const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday].data(),
                                c.day, kMonths[c.month - 1].data(), static_cast<long long>(c.year),
                                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                                static_cast<int>(rest % 60));
    // n is the length snprintf wrote. Even a 20-character year makes only 45 bytes, so the 64-byte
    // buffer is never cut short.
    return std::string(buf, static_cast<std::size_t>(n));
}

const std::string& current_http_date() {
    // The returned reference lives as long as the thread, but its text changes when a later call
    // on that thread sees a new second.
    thread_local std::int64_t cached_second = -1;
    thread_local std::string cached;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (now != cached_second) {
        cached = format_http_date(now);
        cached_second = now;
    }
    return cached;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    unsigned wd = 0, day = 0, mon = 0, year = 0, h = 0, m = 0, s = 0;
    {  // Mon, 02 Jan 2006 15:04:05 GMT
        Scanner sc(text);
        if (sc.one_of(kDays, wd) && sc.literal(", ") && sc.number(2, day) && sc.literal(" ") &&
            sc.one_of(kMonths, mon) && sc.literal(" ") && sc.number(4, year) && sc.literal(" ") &&
            clock(sc, h, m, s) && sc.literal(" GMT") && sc.done()) {
            return to_unix(year, mon + 1, day, h, m, s);
        }
    }
    {  // Monday, 02-Jan-06 15:04:05 MST
        Scanner sc(text);
        if (sc.one_of(kLongDays, wd) && sc.literal(", ") && sc.number(2, day) && sc.literal("-") &&
            sc.one_of(kMonths, mon) && sc.literal("-") && sc.number(2, year) && sc.literal(" ") &&
            clock(sc, h, m, s) && sc.literal(" ") && sc.zone() && sc.done()) {
            // Two-digit years pivot at 69: 69..99 map to 1969..1999 and 00..68 to 2000..2068, so
            // "06" is 2006.
            return to_unix(year >= 69 ? 1900 + year : 2000 + year, mon + 1, day, h, m, s);
        }
    }
    {  // Mon Jan _2 15:04:05 2006
        Scanner sc(text);
        if (sc.one_of(kDays, wd) && sc.literal(" ") && sc.one_of(kMonths, mon) && sc.literal(" ")) {
            // asctime pads a one-digit day with a space ("Jan  2"). After that extra space exactly
            // one digit is read, otherwise exactly two, so an unpadded "Jan 2" fails.
            const bool padded = sc.literal(" ");
            if ((padded ? sc.number(1, day) : sc.number(2, day)) && sc.literal(" ") && clock(sc, h, m, s) &&
                sc.literal(" ") && sc.number(4, year) && sc.done()) {
                return to_unix(year, mon + 1, day, h, m, s);
            }
        }
    }
    return std::nullopt;
}

}  // namespace talora::http
