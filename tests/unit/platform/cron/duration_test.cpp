/*
 * Tests parse_duration, which reads signed decimal numbers, each followed by a unit (ns, us in
 * three spellings, ms, s, m, h), into nanoseconds. Failures come back as messages worded like Go's
 * time package, each quoting the offending text.
 */
#include "platform/cron/duration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talora::cron {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ReadsGoStyleDurations) {
    // Fractions are exact (1.5h gives 90 min, 0.000000001s gives 1 ns), and the longest case lands
    // exactly on the largest int64 nanosecond count.
    const std::vector<std::pair<std::string, std::chrono::nanoseconds>> cases = {
        {"0", 0ns},          {"1h30m", 90min},      {"1.5h", 90min},       {"90s", 90s},
        {"500ms", 500ms},    {"1us", 1us},          {"1\u00b5s", 1us},     {"1\u03bcs", 1us},
        {"7ns", 7ns},        {"-1s", -1s},          {"+2m", 2min},         {".5s", 500ms},
        {"1.s", 1s},         {"1h1m1s1ms", 3661001ms}, {"0.000000001s", 1ns},
        {"2562047h47m16.854775807s", std::chrono::nanoseconds::max()},
    };
    for (const auto& [text, expected] : cases) {
        const auto d = parse_duration(text);
        ASSERT_TRUE(d.has_value()) << text << ": " << d.error().message;
        EXPECT_EQ(d->count(), expected.count()) << text;
    }
}

TEST(DurationTest, RejectsWithTheOffendingText) {
    // Input that overflows 64-bit nanoseconds ("3000000h" or a 20-digit number) is reported as an
    // invalid duration. A non-ASCII unit is shown with its bytes written as \x escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "time: invalid duration \"\""},
        {"-", "time: invalid duration \"-\""},
        {"x", "time: invalid duration \"x\""},
        {".", "time: invalid duration \".\""},
        {"1", "time: missing unit in duration \"1\""},
        {"1h2", "time: missing unit in duration \"1h2\""},
        {"1x", "time: unknown unit \"x\" in duration \"1x\""},
        {"1\u00e9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
        {"3000000h", "time: invalid duration \"3000000h\""},
        {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
    };
    for (const auto& [text, message] : cases) {
        const auto d = parse_duration(text);
        ASSERT_FALSE(d.has_value()) << text;
        EXPECT_EQ(d.error().message, message) << text;
    }
}

}  // namespace
}  // namespace talora::cron
