#pragma once
// Durations written the way "@every" schedules take them: a sequence of
// decimal numbers, each with an optional fraction and a unit suffix
// ("1h30m", "1.5h", "90s", "500ms"); units ns, us (µs, μs), ms, s, m, h.
#include <chrono>
#include <string_view>

#include "platform/error.hpp"

namespace talora::cron {

// The error texts are those the schedule parser reports to the operator.
Result<std::chrono::nanoseconds> parse_duration(std::string_view text);

}  // namespace talora::cron
