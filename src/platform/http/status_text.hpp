#pragma once
#include <string_view>

namespace talora::http {

// The reason phrase of a status code (Go's http.StatusText); empty when unknown.
std::string_view status_text(int status) noexcept;

}  // namespace talora::http
