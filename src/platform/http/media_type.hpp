#pragma once
// Media types with parameters, as in Content-Type and Content-Disposition.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace talora::http {

struct MediaType {
    std::string type;  // lower case, e.g. "multipart/form-data" or "form-data"
    std::vector<std::pair<std::string, std::string>> params;  // names in lower case

    // The value of a parameter, or empty.
    std::string_view param(std::string_view name) const noexcept;
};

// Go's mime.ParseMediaType: the type, then "; name=value" parameters (tokens
// or quoted strings, RFC 2231 encoded and continued values included).
Result<MediaType> parse_media_type(std::string_view text);

}  // namespace talora::http
