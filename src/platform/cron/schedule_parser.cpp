// Reading schedule texts. The error texts are shown to operators in the log
// and on the console, so they name the offending part of the text.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "platform/cron/duration.hpp"
#include "platform/cron/schedule.hpp"

namespace talora::cron {
namespace {

// Lower-case names in value order; a match at index i stands for the field minimum plus i.
constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Inclusive value range of one field; every max stays below 64, so each value fits one bit of a
// uint64_t mask.
struct Bounds {
    std::uint64_t min;
    std::uint64_t max;
    // Names of the values min, min+1, ... (months and week days).
    std::span<const std::string_view> names = {};
};

constexpr Bounds kSeconds{0, 59};
constexpr Bounds kMinutes{0, 59};
constexpr Bounds kHours{0, 23};
constexpr Bounds kDaysOfMonth{1, 31};
constexpr Bounds kMonths{1, 12, kMonthNames};
constexpr Bounds kDaysOfWeek{0, 6, kDayNames};

// Sets bit i for i = min, min+step, ... up to max, so bits(0, 59, 15) sets bits 0, 15, 30 and 45.
// A zero step would never end, and parse_range refuses it before calling.
std::uint64_t bits(std::uint64_t min, std::uint64_t max, std::uint64_t step) {
    std::uint64_t out = 0;
    for (std::uint64_t i = min; i <= max; i += step) out |= std::uint64_t{1} << i;
    return out;
}

// Every value of the field plus kStarBit, the same mask a bare "*" gives in parse_range.
std::uint64_t all(const Bounds& b) { return bits(b.min, b.max, 1) | kStarBit; }

// Always returns at least one piece: empty text gives one empty view, and "a,,b" gives "a", "" and
// "b". On the last piece pos is npos, and substr clamps the oversized count to the end.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(sep, start);
        out.push_back(text.substr(start, pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

// Blank-separated words, as many blanks as the writer liked.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Quotes a text the way the number-reading error messages do.
std::string quote(std::string_view s) {
    // Control bytes without a named escape, and 0x7f, become \x and two lower-case hex digits; all
    // other bytes, non-ASCII ones included, are copied as they are.
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// A decimal integer with an optional sign, nothing else around it.
Result<std::uint64_t> parse_number(std::string_view expr) {
    std::string_view digits = expr;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    auto syntax = [&] {
        return fail(fmt::format("failed to parse int from {}: strconv.Atoi: parsing {}: invalid syntax",
                                expr, quote(expr)));
    };
    // A lone sign, an empty text or any non-digit gives the syntax error, e.g. "5a" or "-".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
        return syntax();
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The limit of a signed 64-bit value: 2^63 when negative, 2^63-1 otherwise. Larger magnitudes,
    // and those beyond uint64_t where from_chars reports an error, give the range error.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (ec != std::errc{} || end != digits.data() + digits.size() || magnitude > limit) {
        return fail(fmt::format(
            "failed to parse int from {}: strconv.Atoi: parsing {}: value out of range", expr,
            quote(expr)));
    }
    // In-range negatives are still refused, so "-5" fails with "negative number (-5) not allowed:
    // -5", while "-0" reads as 0.
    if (negative && magnitude != 0) {
        return fail(fmt::format("negative number (-{}) not allowed: {}", magnitude, expr));
    }
    return magnitude;
}

Result<std::uint64_t> parse_number_or_name(std::string_view expr, const Bounds& b) {
    // Only fields with names match them, whole and case-insensitively: "Mar" gives 1 + 2 = 3 and
    // "tue" gives 0 + 2 = 2. Anything else, digits included, goes to parse_number.
    if (!b.names.empty()) {
        std::string lower(expr);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (std::size_t i = 0; i < b.names.size(); ++i) {
            if (b.names[i] == lower) return b.min + i;
        }
    }
    return parse_number(expr);
}

// One list item: "*", "?", a number or name, a range a-b, each optionally
// followed by "/step"; a single start with a step runs to the maximum.
Result<std::uint64_t> parse_range(std::string_view expr, const Bounds& b) {
    const auto range_and_step = split(expr, '/');
    const auto low_and_high = split(range_and_step[0], '-');
    const bool single = low_and_high.size() == 1;

    std::uint64_t start = 0, end = 0, step = 1;
    std::uint64_t extra = 0;
    if (low_and_high[0] == "*" || low_and_high[0] == "?") {
        start = b.min;
        end = b.max;
        extra = kStarBit;
    } else {
        auto first = parse_number_or_name(low_and_high[0], b);
        if (!first) return std::unexpected(first.error());
        start = end = *first;
        if (low_and_high.size() == 2) {
            auto last = parse_number_or_name(low_and_high[1], b);
            if (!last) return std::unexpected(last.error());
            end = *last;
        } else if (low_and_high.size() > 2) {
            return fail(fmt::format("too many hyphens: {}", expr));
        }
    }

    if (range_and_step.size() == 2) {
        auto parsed = parse_number(range_and_step[1]);
        if (!parsed) return std::unexpected(parsed.error());
        step = *parsed;
        if (single) end = b.max;
        if (step > 1) extra = 0;
    } else if (range_and_step.size() > 2) {
        return fail(fmt::format("too many slashes: {}", expr));
    }

    // These checks come after a step has moved end, in this order. "10-5" fails with "beginning of
    // range (10) beyond end of range (5): 10-5", and "0/0" in days of month fails on the minimum
    // before the zero step is checked.
    if (start < b.min) {
        return fail(fmt::format("beginning of range ({}) below minimum ({}): {}", start, b.min, expr));
    }
    if (end > b.max) {
        return fail(fmt::format("end of range ({}) above maximum ({}): {}", end, b.max, expr));
    }
    if (start > end) {
        return fail(fmt::format("beginning of range ({}) beyond end of range ({}): {}", start, end,
                                expr));
    }
    if (step == 0) {
        return fail(fmt::format("step of range should be a positive number: {}", expr));
    }
    return bits(start, end, step) | extra;
}

// ORs the masks of the comma items, skips empty ones as in "1,,5", and returns the first item
// error as is; "1-3,10" in hours gives bits 1, 2, 3 and 10.
Result<std::uint64_t> parse_field(std::string_view field, const Bounds& b) {
    std::uint64_t out = 0;
    for (std::string_view item : split(field, ',')) {
        if (item.empty()) continue;
        auto range = parse_range(item, b);
        if (!range) return range;
        out |= *range;
    }
    return out;
}

bool starts_wild(std::string_view field) {
    for (std::string_view item : split(field, ',')) {
        if (!item.empty() && (item[0] == '*' || item[0] == '?')) return true;
    }
    return false;
}

Result<Schedule::Fields> parse_descriptor(std::string_view timing) {
    Schedule::Fields f;
    // Value 1 sets bit 0, so second, minute and hour are 0, with all days, months and week days.
    f.second = f.minute = f.hour = 1;
    f.day_of_month = all(kDaysOfMonth);
    f.month = all(kMonths);
    f.day_of_week = all(kDaysOfWeek);
    // Matched exactly, so "@Daily" or a trailing blank is an unrecognized descriptor.
    if (timing == "@yearly" || timing == "@annually") {
        // Bit 1 is value 1: the first day of January.
        f.day_of_month = std::uint64_t{1} << 1;
        f.month = std::uint64_t{1} << 1;
    } else if (timing == "@monthly") {
        f.day_of_month = std::uint64_t{1} << 1;
    } else if (timing == "@weekly") {
        // Bit 0 is Sunday, index 0 of kDayNames; day_of_month stays all.
        f.day_of_week = 1;
    } else if (timing == "@daily" || timing == "@midnight") {
        // the defaults: midnight every day
    } else if (timing == "@hourly") {
        f.hour = all(kHours);
        f.clock_wildcard = true;
    } else {
        return fail(fmt::format("unrecognized descriptor: {}", timing));
    }
    return f;
}

}  // namespace

Result<Schedule> Schedule::parse(std::string_view timing) {
    if (timing.empty()) return fail("empty spec string");

    Schedule out;
    if (timing.front() == '@') {
        constexpr std::string_view every = "@every ";
        // Needs exactly "@every " with one blank. The rest goes to parse_duration, and its error
        // is wrapped with the whole text.
        if (timing.starts_with(every)) {
            const std::string_view text = timing.substr(every.size());
            auto d = parse_duration(text);
            if (!d) {
                return fail(fmt::format("failed to parse duration {}: {}", timing, d.error().message));
            }
            // Whole seconds, at least one.
            out.every_ = std::max(std::chrono::seconds{1},
                                  std::chrono::duration_cast<std::chrono::seconds>(*d));
            // 1.5 seconds truncates to 1 second, and 0.2 seconds truncates to 0 and is then raised
            // to 1.
            return out;
        }
        auto fields = parse_descriptor(timing);
        if (!fields) return std::unexpected(fields.error());
        out.fields_ = *fields;
        return out;
    }

    auto parts = words(timing);
    // Blanks are collapsed first, so leading, trailing or doubled blanks add no fields.
    if (parts.size() < 5 || parts.size() > 6) {
        return fail(fmt::format("expected 5 to 6 fields, found {}: [{}]", parts.size(),
                                fmt::join(parts, " ")));
    }
    // Fields are read as seconds, minutes, hours, day of month, month, day of week. Five words
    // therefore fill seconds through month, with "*" for day of week: "0 30 9 * *" selects second
    // 0, minute 30, hour 9 and every day.
    if (parts.size() == 5) parts.push_back("*");

    // Index i pairs the bounds of field i with the Fields member it fills.
    static constexpr std::array<const Bounds*, 6> bounds = {
        &kSeconds, &kMinutes, &kHours, &kDaysOfMonth, &kMonths, &kDaysOfWeek};
    std::array<std::uint64_t Fields::*, 6> members = {
        &Fields::second, &Fields::minute,  &Fields::hour,
        &Fields::day_of_month, &Fields::month, &Fields::day_of_week};
    for (std::size_t i = 0; i < 6; ++i) {
        auto bits_of_field = parse_field(parts[i], *bounds[i]);
        if (!bits_of_field) return std::unexpected(bits_of_field.error());
        out.fields_.*members[i] = *bits_of_field;
    }
    // Set when any item of seconds, minutes or hours starts with '*' or '?', whatever its step.
    out.fields_.clock_wildcard =
        starts_wild(parts[0]) || starts_wild(parts[1]) || starts_wild(parts[2]);
    return out;
}

}  // namespace talora::cron
