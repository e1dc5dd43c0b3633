/*
 * Tests Schedule::parse on cron specs of five or six fields split by spaces or tabs. The fields
 * take names for months and weekdays in any letter case, as well as ranges, lists, steps and ?.
 * The @-descriptors and "@every <duration>" are accepted too. Rejections carry messages worded
 * like Go's strconv and time errors, naming the text at fault.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cron/schedule.hpp"

namespace talora::cron {
namespace {

TEST(ScheduleParserTest, AcceptedForms) {
    // A leading '+' on a number and a negative @every duration both parse. Weekdays run 0-6, and
    // month names match regardless of case.
    const std::vector<std::string> accepted = {
        "0 */5 * * * *", "0 30 * * *", "  0   30\t* * *  ", "? * * * * ?", "* * * * * *",
        "0 0 9 * jan mon-fri", "0 0 9 * JAN-Mar,oct Sun", "5/15 * * * * *", "0,15,30,45 * * * * *",
        "0 0 0 1-15/2 * *", "0 0 0 * * 0-6", "0 0 0 31 12 6", "+5 * * * * *", "@yearly", "@annually",
        "@monthly", "@weekly", "@daily", "@midnight", "@hourly", "@every 1h30m", "@every 90s",
        "@every 1.5h", "@every 500ms", "@every -1s"};
    for (const auto& timing : accepted) {
        const auto parsed = Schedule::parse(timing);
        EXPECT_TRUE(parsed.has_value()) << timing << ": " << (parsed ? "" : parsed.error().message);
    }
}

TEST(ScheduleParserTest, RejectedFormsNameTheProblem) {
    // Each field is held to its bounds: seconds and minutes 0-59, hours 0-23, day 1-31, month
    // 1-12, weekday 0-6. A single value above the maximum is reported as the end of a range. A
    // leading space turns " @daily" into one plain field, and descriptors are case-sensitive even
    // though month and day names are not.
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {"", "empty spec string"},
        {"0 0 0 0 0 0 0", "expected 5 to 6 fields, found 7: [0 0 0 0 0 0 0]"},
        {"* * * *", "expected 5 to 6 fields, found 4: [* * * *]"},
        {"   ", "expected 5 to 6 fields, found 0: []"},
        {" @daily", "expected 5 to 6 fields, found 1: [@daily]"},
        {"x * * * * *", "failed to parse int from x: strconv.Atoi: parsing \"x\": invalid syntax"},
        {"0 0 0 * foo *",
         "failed to parse int from foo: strconv.Atoi: parsing \"foo\": invalid syntax"},
        {"/5 * * * * *", "failed to parse int from : strconv.Atoi: parsing \"\": invalid syntax"},
        {"99999999999999999999 * * * * *",
         "failed to parse int from 99999999999999999999: strconv.Atoi: parsing "
         "\"99999999999999999999\": value out of range"},
        {"0 5-2 * * * *", "beginning of range (5) beyond end of range (2): 5-2"},
        {"0 0-60 * * * *", "end of range (60) above maximum (59): 0-60"},
        {"0 0 24 * * *", "end of range (24) above maximum (23): 24"},
        {"0 0 0 0 * *", "beginning of range (0) below minimum (1): 0"},
        {"0 0 0 * 13 *", "end of range (13) above maximum (12): 13"},
        {"0 0 0 * 0 *", "beginning of range (0) below minimum (1): 0"},
        {"0 0 0 * * 7", "end of range (7) above maximum (6): 7"},
        {"0 0 0 * * sat-mon", "beginning of range (6) beyond end of range (1): sat-mon"},
        {"*/0 * * * * *", "step of range should be a positive number: */0"},
        {"*/-5 * * * * *", "negative number (-5) not allowed: -5"},
        {"1-2-3 * * * * *", "too many hyphens: 1-2-3"},
        {"*/2/3 * * * * *", "too many slashes: */2/3"},
        {"@foo", "unrecognized descriptor: @foo"},
        {"@DAILY", "unrecognized descriptor: @DAILY"},
        {"@every", "unrecognized descriptor: @every"},
        {"@every 1x",
         "failed to parse duration @every 1x: time: unknown unit \"x\" in duration \"1x\""},
        {"@every ", "failed to parse duration @every : time: invalid duration \"\""},
        {"@every 10", "failed to parse duration @every 10: time: missing unit in duration \"10\""},
    };
    // ASSERT stops at the first spec that was accepted, so error() is only read from a failed
    // parse.
    for (const auto& [timing, message] : rejected) {
        const auto parsed = Schedule::parse(timing);
        ASSERT_FALSE(parsed.has_value()) << timing;
        EXPECT_EQ(parsed.error().message, message) << timing;
    }
}

}  // namespace
}  // namespace talora::cron
