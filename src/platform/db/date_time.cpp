/*
 * Writes a CivilTime as RFC 3339: date and clock, an optional fraction, then the offset.
 */
#include "platform/db/date_time.hpp"

#include <fmt/format.h>

namespace talora::db {

std::string format_rfc3339(const CivilTime& t) {
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour,
                                  t.minute, t.second);
    if (t.nanos > 0) {
        std::string frac = fmt::format("{:09d}", t.nanos);
        // Drops trailing zeros: nanos 120000000 gives ".12".
        frac.erase(frac.find_last_not_of('0') + 1);
        out += '.';
        out += frac;
    }
    if (t.offset_seconds == 0) {
        out += 'Z';
    } else {
        const int abs = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
        // Offset -19800 gives 19800/3600 = 5 and 19800/60 % 60 = 30, so "-05:30"; leftover seconds
        // are dropped.
        out += fmt::format("{}{:02d}:{:02d}", t.offset_seconds < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
    }
    return out;
}

}  // namespace talora::db
