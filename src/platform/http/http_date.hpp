#pragma once
// Dates in HTTP headers (Date, Last-Modified, If-Modified-Since...).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talora::http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for seconds since the Unix epoch.
std::string format_http_date(std::int64_t unix_seconds);

// The current time in that form; formatted at most once a second per thread.
const std::string& current_http_date();

// Reads the three forms HTTP allows (IMF-fixdate, RFC 850, asctime), as Go's
// http.ParseTime does; empty when the text is none of them.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace talora::http
