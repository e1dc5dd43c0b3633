#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_zone.hpp"
#include "platform/cron/schedule.hpp"

namespace talora::cron {
namespace {

using testing::LocalZone;
using testing::utc;
using testing::utc_text;

struct NextCase {
    std::string timing;
    std::string after;
    std::vector<std::string> fires;  // the following fire times, in order
};

void expect_fires(const std::vector<NextCase>& cases) {
    for (const auto& c : cases) {
        const auto schedule = Schedule::parse(c.timing);
        ASSERT_TRUE(schedule.has_value()) << c.timing;
        std::optional<TimePoint> at = utc(c.after);
        for (const auto& expected : c.fires) {
            at = schedule->next(*at);
            EXPECT_EQ(utc_text(at), expected) << c.timing << " after " << c.after;
            if (!at) break;
        }
    }
}

TEST(ScheduleNextTest, FieldsAndDescriptors) {
    LocalZone zone("UTC0");
    // 2024-05-10 is a Friday.
    expect_fires({
        {"0 */5 * * * *", "2024-05-10T10:02:30Z", {"2024-05-10T10:05:00Z", "2024-05-10T10:10:00Z"}},
        {"0 */5 * * * *", "2024-05-10T10:05:00Z", {"2024-05-10T10:10:00Z"}},  // strictly after
        // Five fields: second 0 of minute 30 of every hour.
        {"0 30 * * *", "2024-05-10T10:29:59.500Z", {"2024-05-10T10:30:00Z", "2024-05-10T11:30:00Z"}},
        {"5/15 * * * * *", "2024-05-10T10:00:00Z",
         {"2024-05-10T10:00:05Z", "2024-05-10T10:00:20Z", "2024-05-10T10:00:35Z",
          "2024-05-10T10:00:50Z", "2024-05-10T10:01:05Z"}},
        {"0 0 9 * jan mon-fri", "2024-05-10T10:00:00Z",
         {"2025-01-01T09:00:00Z", "2025-01-02T09:00:00Z", "2025-01-03T09:00:00Z",
          "2025-01-06T09:00:00Z"}},
        {"@daily", "2024-05-10T10:00:00Z", {"2024-05-11T00:00:00Z", "2024-05-12T00:00:00Z"}},
        {"@midnight", "2024-12-31T23:59:59Z", {"2025-01-01T00:00:00Z"}},
        {"@hourly", "2024-05-10T10:00:00Z", {"2024-05-10T11:00:00Z"}},
        {"@weekly", "2024-05-10T10:00:00Z", {"2024-05-12T00:00:00Z", "2024-05-19T00:00:00Z"}},
        {"@monthly", "2024-05-10T10:00:00Z", {"2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z"}},
        {"@yearly", "2024-05-10T10:00:00Z", {"2025-01-01T00:00:00Z"}},
        {"0 0 12 31 * *", "2024-05-10T10:00:00Z", {"2024-05-31T12:00:00Z", "2024-07-31T12:00:00Z"}},
        {"0 0 0 29 feb *", "2024-05-10T10:00:00Z", {"2028-02-29T00:00:00Z"}},
        {"0 0 0 30 feb *", "2024-05-10T10:00:00Z", {"never"}},
        // Both day fields restricted: either one fires.
        {"0 0 0 1 * mon", "2024-05-10T10:00:00Z",
         {"2024-05-13T00:00:00Z", "2024-05-20T00:00:00Z", "2024-05-27T00:00:00Z",
          "2024-06-01T00:00:00Z", "2024-06-03T00:00:00Z"}},
        // A wildcard day of month leaves the decision to the day of week.
        {"0 0 0 ? * mon", "2024-05-10T10:00:00Z", {"2024-05-13T00:00:00Z"}},
        {"0 0 0 */1 * mon", "2024-05-10T10:00:00Z", {"2024-05-13T00:00:00Z"}},
        {"30 59 23 31 dec *", "2024-12-31T23:59:29Z", {"2024-12-31T23:59:30Z", "2025-12-31T23:59:30Z"}},
    });
}

TEST(ScheduleNextTest, EveryCountsWholeSecondsFromTheGivenTime) {
    LocalZone zone("UTC0");
    expect_fires({
        {"@every 1h30m", "2024-05-10T10:00:00.700Z", {"2024-05-10T11:30:00Z", "2024-05-10T13:00:00Z"}},
        {"@every 90s", "2024-05-10T10:00:00Z", {"2024-05-10T10:01:30Z"}},
        {"@every 500ms", "2024-05-10T10:00:00.250Z", {"2024-05-10T10:00:01Z", "2024-05-10T10:00:02Z"}},
        {"@every 2.9s", "2024-05-10T10:00:00Z", {"2024-05-10T10:00:02Z"}},
    });
}

TEST(ScheduleNextTest, FollowsTheLocalZone) {
    LocalZone zone("<-03>3");  // three hours behind UTC, no daylight saving
    expect_fires({
        {"0 30 8 * * *", "2024-05-10T10:00:00Z", {"2024-05-10T11:30:00Z", "2024-05-11T11:30:00Z"}},
        {"@daily", "2024-05-10T10:00:00Z", {"2024-05-11T03:00:00Z"}},
    });
}

TEST(ScheduleNextTest, ClocksGoingForward) {
    LocalZone zone(testing::kCentralEurope);
    // 2024-03-31: 02:00 CET (01:00Z) becomes 03:00 CEST.
    expect_fires({
        // A time in the gap fires once, when the gap ends; the next day as usual.
        {"0 30 2 * * *", "2024-03-30T12:00:00Z", {"2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z"}},
        {"0 */30 * * * *", "2024-03-31T00:45:00Z",
         {"2024-03-31T01:00:00Z", "2024-03-31T01:30:00Z", "2024-03-31T02:00:00Z"}},
        {"@daily", "2024-03-30T12:00:00Z", {"2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z"}},
    });
}

TEST(ScheduleNextTest, ClocksGoingBack) {
    LocalZone zone(testing::kCentralEurope);
    // 2024-10-27: 03:00 CEST (01:00Z) becomes 02:00 CET; 02:00-02:59 is shown twice.
    expect_fires({
        // A fixed time of day fires once, at its first showing.
        {"0 30 2 * * *", "2024-10-26T12:00:00Z", {"2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"}},
        {"0 30 2 * * *", "2024-10-27T01:10:00Z", {"2024-10-28T01:30:00Z"}},
        // Wildcard times keep running through the repeated hour.
        {"0 */30 * * * *", "2024-10-27T00:40:00Z",
         {"2024-10-27T01:00:00Z", "2024-10-27T01:30:00Z", "2024-10-27T02:00:00Z"}},
        {"@hourly", "2024-10-27T00:30:00Z", {"2024-10-27T01:00:00Z", "2024-10-27T02:00:00Z"}},
    });
}

}  // namespace
}  // namespace talora::cron
