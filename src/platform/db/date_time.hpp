#pragma once
// A civil date and time as the SQL drivers report it (with the offset they
// give, or UTC), written as RFC 3339 like every time the server writes: up to
// nine fractional digits with trailing zeros dropped, "Z" for a zero offset,
// "+hh:mm" otherwise. Instants (BSON dates) go through json::Time instead,
// which writes them in local time.
#include <string>

namespace talora::db {

struct CivilTime {
    int year = 1, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int nanos = 0;
    int offset_seconds = 0;  // east of UTC
};

std::string format_rfc3339(const CivilTime& t);

}  // namespace talora::db
