#pragma once
#include <string_view>

namespace talora::http {

// The content type for a file extension such as ".css" (with its dot), as Go's
// mime.TypeByExtension answers on Linux: Go's built-in table first, then the
// system's shared-mime-info globs (or /etc/mime.types when there are none),
// "; charset=utf-8" added to text types; exact case first, then lower case.
// Empty when the extension is unknown. The system tables are read once.
std::string_view type_by_extension(std::string_view ext);

}  // namespace talora::http
