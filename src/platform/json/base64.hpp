#pragma once
// Standard base64 (RFC 4648, with padding), as used for byte strings in JSON
// and for the packed texts of the server.
#include <optional>
#include <string>
#include <string_view>

namespace talora::json {

std::string base64_encode(std::string_view bytes);
void base64_append(std::string& out, std::string_view bytes);

struct Base64Decoded {
    std::string bytes;  // what was decoded before the first invalid character
    bool ok = true;     // false when the input was not entirely valid base64
};
// Base64url without padding (RFC 4648 section 5), as in compact tokens.
void base64url_append(std::string& out, std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// Nothing when the text holds a character outside the URL alphabet (padding
// included) or has a length no encoding can produce.
std::optional<std::string> base64url_decode(std::string_view text);

// Line breaks are ignored; decoding stops at the first character that is not
// part of valid base64 and keeps what was decoded before it.
Base64Decoded base64_decode(std::string_view text);

}  // namespace talora::json
