#pragma once
// Test helpers: run with a given local time zone, and write instants as
// UTC text so that failures read easily.
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/cron/schedule.hpp"

namespace talora::cron::testing {

class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Central European rules written out, so no zone database is needed:
// forward 02:00 -> 03:00 on the last Sunday of March, back 03:00 -> 02:00 on
// the last Sunday of October.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// "2024-05-10T10:02:30Z", optionally with a fraction of milliseconds ".700".
inline TimePoint utc(const std::string& text) {
    std::tm tm{};
    ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    TimePoint t = Clock::from_time_t(::timegm(&tm));
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        t += std::chrono::milliseconds(std::stoi(text.substr(dot + 1, 3)));
    }
    return t;
}

inline std::string utc_text(const std::optional<TimePoint>& t) {
    if (!t) return "never";
    const std::time_t tt = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(*t));
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string out = buf;
    const auto sub = std::chrono::duration_cast<std::chrono::milliseconds>(
        *t - std::chrono::floor<std::chrono::seconds>(*t));
    if (sub.count() != 0) out += "+" + std::to_string(sub.count()) + "ms";
    return out;
}

}  // namespace talora::cron::testing
