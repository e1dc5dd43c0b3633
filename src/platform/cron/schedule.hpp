#pragma once
// A parsed schedule text. Field form: five or six blank-separated fields,
// second, minute, hour, day of month, month and an optional day of week, read
// in the local time zone. Descriptors: @yearly, @annually, @monthly, @weekly,
// @daily, @midnight, @hourly and "@every <duration>".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace talora::cron {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

class Schedule {
public:
    // Fails with a text naming what is wrong with the schedule.
    static Result<Schedule> parse(std::string_view timing);

    // The first fire time strictly after `t`; none when the fields can never
    // match (e.g. 30 February) within five years.
    std::optional<TimePoint> next(TimePoint t) const;

    // Bit sets of the allowed values of each field (bit n = value n); the
    // top bit marks a field written as "*" or "?" (without a step above 1).
    struct Fields {
        std::uint64_t second = 0, minute = 0, hour = 0, day_of_month = 0, month = 0,
                      day_of_week = 0;
        // The time of day is not a fixed one (second, minute or hour written
        // with * or ?): such schedules also run in an hour repeated by a
        // daylight-saving change.
        bool clock_wildcard = false;
    };

private:
    std::optional<TimePoint> next_in_fields(TimePoint t) const;

    Fields fields_{};
    // Non-zero for "@every": fixed whole-second interval.
    std::chrono::seconds every_{0};
};

// Marks a field written as "*" or "?".
inline constexpr std::uint64_t kStarBit = std::uint64_t{1} << 63;

}  // namespace talora::cron
