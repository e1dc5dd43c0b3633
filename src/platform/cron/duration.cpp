/*
 * Parses a duration text into nanoseconds: an optional sign, then one or more number-and-unit
 * pairs whose values are summed. Each whole part, scaled value and running total is checked
 * against 2^63, so the result always fits a signed 64-bit count. Every failure carries one of
 * three messages, with the offending text quoted.
 */
#include "platform/cron/duration.hpp"

#include <cstdint>
#include <string>

namespace talora::cron {
namespace {

// 2^63 is the magnitude of the most negative 64-bit value; positive results must stay one below
// it.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

// Double-quotes a text for an error message; control and non-ASCII bytes
// are written as \xNN so the message stays printable.
std::string quote(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        // Bytes below 0x20 or from 0x80 up are written as hex escapes, e.g. a tab as "\x09";
        // quotes and backslashes get a backslash.
        if (c >= 0x80 || c < 0x20) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::uint64_t unit_nanoseconds(std::string_view unit) {
    if (unit == "ns") return 1;
    // Both the micro sign U+00B5 and the Greek mu U+03BC are accepted for microseconds.
    if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
    if (unit == "ms") return 1'000'000;
    if (unit == "s") return 1'000'000'000;
    if (unit == "m") return 60'000'000'000;
    if (unit == "h") return 3'600'000'000'000;
    return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> parse_duration(std::string_view text) {
    const std::string_view orig = text;
    auto invalid = [&] { return fail("time: invalid duration " + quote(orig)); };

    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A bare "0", signed or not, needs no unit; "", "+" and "-" are invalid.
    if (text == "0") return std::chrono::nanoseconds{0};
    if (text.empty()) return invalid();

    std::uint64_t total = 0;
    while (!text.empty()) {
        if (!(text[0] == '.' || is_digit(text[0]))) return invalid();

        // Whole part.
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // The check comes before the multiply, so the value cannot wrap before it is compared.
            if (whole > kMaxMagnitude / 10) return invalid();
            whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
            if (whole > kMaxMagnitude) return invalid();
        }
        const bool has_whole = i > 0;
        text.remove_prefix(i);

        // Fraction: digits beyond what 63 bits hold are read and ignored.
        std::uint64_t fraction = 0;
        // scale is 10 raised to the number of fraction digits kept; "1.5h" gives fraction 5 and
        // scale 10.
        double scale = 1;
        bool has_fraction = false;
        if (!text.empty() && text[0] == '.') {
            text.remove_prefix(1);
            bool overflow = false;
            i = 0;
            for (; i < text.size() && is_digit(text[i]); ++i) {
                if (overflow) continue;
                // Once another digit would pass the limit, the remaining digits are still consumed
                // but no longer change the value.
                if (fraction > (kMaxMagnitude - 1) / 10) {
                    overflow = true;
                    continue;
                }
                const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
                if (next > kMaxMagnitude) {
                    overflow = true;
                    continue;
                }
                fraction = next;
                scale *= 10;
            }
            has_fraction = i > 0;
            text.remove_prefix(i);
        }
        // A number needs digits on at least one side of the point: "." and ".h" are invalid, while
        // "5." and ".5" are accepted.
        if (!has_whole && !has_fraction) return invalid();

        // Unit: everything up to the next number.
        i = 0;
        while (i < text.size() && !(text[i] == '.' || is_digit(text[i]))) ++i;
        // "10" with no unit fails here; in "1h30m" the unit ends at the '3', so "h" and "30m" are
        // read as separate pairs.
        if (i == 0) return fail("time: missing unit in duration " + quote(orig));
        const std::string_view unit_text = text.substr(0, i);
        text.remove_prefix(i);
        const std::uint64_t unit = unit_nanoseconds(unit_text);
        if (unit == 0) {
            return fail("time: unknown unit " + quote(unit_text) + " in duration " + quote(orig));
        }

        // 2^63 divided by the unit bounds the whole part: "2562048h" is still allowed, while one
        // hour more fails.
        if (whole > kMaxMagnitude / unit) return invalid();
        whole *= unit;
        if (fraction > 0) {
            // "1.5h": whole 3.6e12, plus 5 times (3.6e12 / 10) = 1.8e12, gives 5.4e12 ns. The
            // fraction goes through double and is truncated.
            whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                                (static_cast<double>(unit) / scale));
            if (whole > kMaxMagnitude) return invalid();
        }
        total += whole;
        if (total > kMaxMagnitude) return invalid();
    }
    // total is at most 2^63, so the unsigned subtraction wraps to the exact two's-complement
    // negative.
    if (negative) {
        // -2^63 is representable, so the full magnitude is allowed here.
        return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
    }
    // A positive total equal to 2^63 fails here, even though its negative was accepted above.
    if (total > kMaxMagnitude - 1) return invalid();
    return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace talora::cron
