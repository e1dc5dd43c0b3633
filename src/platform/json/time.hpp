#pragma once
// A point in time as the server writes it: RFC 3339 in local time with up to
// nine fractional digits. The zero value is 0001-01-01T00:00:00Z and marks an
// unset time.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace talora::json {

class Time {
public:
    Time() = default;  // the zero time

    static Time now();
    static Time from_unix(int64_t seconds, int32_t nanos = 0);
    static Time from_unix_millis(int64_t millis);
    static Time from(std::chrono::system_clock::time_point tp);

    bool is_zero() const noexcept { return zero_; }
    int64_t unix_seconds() const noexcept { return sec_; }
    int32_t nanos() const noexcept { return nsec_; }
    int64_t unix_millis() const noexcept;
    std::chrono::system_clock::time_point time_point() const;

    // RFC 3339 with the local offset ("Z" when it is zero), fractional
    // seconds with trailing zeros dropped.
    std::string rfc3339() const;
    void append_rfc3339(std::string& out) const;
    static Result<Time> parse_rfc3339(std::string_view text);

    friend bool operator==(const Time&, const Time&) = default;

private:
    int64_t sec_ = 0;
    int32_t nsec_ = 0;
    bool zero_ = true;
};

using Duration = std::chrono::nanoseconds;

// Local broken-down time of a moment, as printed on the console and in logs.
struct LocalParts {
    int year, month, day, hour, minute, second;
    int32_t nanos;
    long offset_seconds;
};
LocalParts local_parts(int64_t unix_seconds, int32_t nanos);

}  // namespace talora::json
