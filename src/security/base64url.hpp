#pragma once
// Base64url without padding (RFC 4648 section 5), the text form of the three
// parts of a compact token.
#include <optional>
#include <string>
#include <string_view>

namespace talora::security {

void Base64URLAgregar(std::string& out, std::string_view bytes);
std::string Base64URL(std::string_view bytes);

// Nothing when the text holds a character outside the URL alphabet (padding
// included) or has a length no encoding can produce.
std::optional<std::string> DecodificarBase64URL(std::string_view texto);

}  // namespace talora::security
