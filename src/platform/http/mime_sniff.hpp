#pragma once
#include <string_view>

namespace talora::http {

// How many leading bytes the content-type sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The content type of a body judged from its first bytes by the WHATWG MIME
// sniffing rules, with the same table and answers as Go's
// http.DetectContentType; "application/octet-stream" when nothing fits.
std::string_view detect_content_type(std::string_view data) noexcept;

}  // namespace talora::http
