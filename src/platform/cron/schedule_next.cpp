// Fire times. Fields are matched against the local wall clock. Where the
// clocks go forward, the wall-clock times that never happen fire once, at the
// end of the gap, so a daily job is not lost; where they go back, a fixed time
// of day fires once, while schedules whose second, minute or hour is a
// wildcard keep running through the repeated hour.
#include <ctime>

#include "platform/cron/schedule.hpp"

namespace talora::cron {
namespace {

using std::int64_t;
namespace chr = std::chrono;

constexpr int64_t kDay = 86'400;

// Local wall-clock time as a plain count of seconds; no zone involved.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second, weekday;
};

Civil split(int64_t wall) {
    int64_t days = wall / kDay;
    int64_t rest = wall % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const chr::sys_days date{chr::days{days}};
    const chr::year_month_day ymd{date};
    return Civil{static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()),
                 static_cast<unsigned>(rest / 3600),
                 static_cast<unsigned>(rest / 60 % 60),
                 static_cast<unsigned>(rest % 60),
                 chr::weekday{date}.c_encoding()};
}

// Day numbers past the end of the month roll into the next one.
int64_t join(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
             unsigned second) {
    const chr::year_month_day first{chr::year{year}, chr::month{month}, chr::day{1}};
    const int64_t days = chr::sys_days{first}.time_since_epoch().count() + day - 1;
    return days * kDay + hour * 3600 + minute * 60 + second;
}

bool has(std::uint64_t set, unsigned value) { return (set >> value) & 1; }

// Both day fields restricted: either one fires. A wildcard in one of them
// leaves the decision to the other.
bool day_matches(const Schedule::Fields& f, const Civil& c) {
    const bool dom = has(f.day_of_month, c.day);
    const bool dow = has(f.day_of_week, c.weekday);
    if ((f.day_of_month & kStarBit) || (f.day_of_week & kStarBit)) return dom && dow;
    return dom || dow;
}

// The first wall-clock time at or after `wall` that the fields match, or none
// past `year_limit`. Each field is advanced until it matches; rolling over
// starts again from the month, since a higher field changed.
std::optional<int64_t> next_match(const Schedule::Fields& f, int64_t wall, int year_limit) {
    int64_t t = wall;
    bool added = false;
    for (;;) {
        Civil c = split(t);
        if (c.year > year_limit) return std::nullopt;

        bool wrapped = false;
        while (!has(f.month, c.month)) {
            if (!added) {
                added = true;
                c.day = 1;
                c.hour = c.minute = c.second = 0;
            }
            t = c.month == 12 ? join(c.year + 1, 1, c.day, c.hour, c.minute, c.second)
                              : join(c.year, c.month + 1, c.day, c.hour, c.minute, c.second);
            c = split(t);
            if (c.month == 1) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;

        while (!day_matches(f, c)) {
            if (!added) {
                added = true;
                t -= c.hour * 3600 + c.minute * 60 + c.second;
            }
            t += kDay;
            c = split(t);
            if (c.day == 1) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;

        while (!has(f.hour, c.hour)) {
            if (!added) {
                added = true;
                t -= c.minute * 60 + c.second;
            }
            t += 3600;
            c = split(t);
            if (c.hour == 0) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;

        while (!has(f.minute, c.minute)) {
            if (!added) {
                added = true;
                t -= c.second;
            }
            t += 60;
            c = split(t);
            if (c.minute == 0) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;

        while (!has(f.second, c.second)) {
            added = true;
            t += 1;
            c = split(t);
            if (c.second == 0) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;
        return t;
    }
}

// Offset of local time from UTC at an instant (seconds since the epoch).
int64_t offset_at(int64_t instant) {
    const std::time_t tt = static_cast<std::time_t>(instant);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

// The first instant in (from, to] whose offset differs from the one at
// `from`. Zones change offset at most once a day, so a daily probe finds the
// day and a bisection the second.
std::optional<int64_t> next_change(int64_t from, int64_t to) {
    const int64_t offset = offset_at(from);
    for (int64_t lo = from; lo < to;) {
        int64_t hi = std::min(lo + kDay, to);
        if (offset_at(hi) != offset) {
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (offset_at(mid) != offset ? hi : lo) = mid;
            }
            return hi;
        }
        lo = hi;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TimePoint> Schedule::next(TimePoint t) const {
    if (every_.count() > 0) {
        return chr::time_point_cast<Clock::duration>(chr::floor<chr::seconds>(t) + every_);
    }
    return next_in_fields(t);
}

std::optional<TimePoint> Schedule::next_in_fields(TimePoint t) const {
    int64_t at = chr::floor<chr::seconds>(t).time_since_epoch().count() + 1;
    int64_t offset = offset_at(at);
    int64_t from_wall = at + offset;
    const int year_limit = split(from_wall).year + 5;

    if (!fields_.clock_wildcard) {
        // Inside an hour repeated by the clocks going back, a fixed time of
        // day already had its turn.
        if (auto change = next_change(at - kDay, at)) {
            from_wall = std::max(from_wall, *change + offset_at(*change - 1));
        }
    }

    for (;;) {
        const auto wall = next_match(fields_, from_wall, year_limit);
        if (!wall) return std::nullopt;
        const int64_t candidate = *wall - offset;
        const auto change = next_change(at, candidate);
        if (!change) return TimePoint{chr::seconds{candidate}};

        const int64_t after = offset_at(*change);
        if (after > offset) {
            // Clocks went forward: wall times in the gap fire when it ends.
            if (*wall < *change + after) return TimePoint{chr::seconds{*change}};
            from_wall = *wall;
        } else {
            // Clocks went back: the repeated wall times come round again.
            from_wall = fields_.clock_wildcard ? *change + after : *wall;
        }
        at = *change;
        offset = after;
    }
}

}  // namespace talora::cron
