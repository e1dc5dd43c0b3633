#pragma once
// multipart/form-data bodies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/url.hpp"

namespace talora::http {

// One uploaded file of a multipart form. Its bytes are a view into the
// request body: in memory for a small body, otherwise mapped from the
// request's temporary file (removed when the request ends). Valid while the
// request lives.
struct FormFile {
    std::string field;     // the form field name
    std::string filename;  // the client's file name, without directories
    Headers headers;       // the part's own headers (Content-Type...)
    std::string_view content;
    bool in_memory = true;

    std::uint64_t size() const noexcept { return content.size(); }
};

struct MultipartForm {
    Values values;                // value fields, in arrival order
    std::vector<FormFile> files;  // file fields, in arrival order

    // The first file of a field, or null.
    const FormFile* file(std::string_view field) const noexcept;
};

// Most parts a form may have, as Go allows.
inline constexpr int kMaxFormParts = 1000;

// Reads a multipart body with the rules of Go's multipart.Reader.ReadForm:
// parts without a form-data name are skipped; value fields may use up to
// `max_memory` + 10 MiB in all ("multipart: message too large" beyond);
// files refer to `body` and are marked `in_memory` as given.
Result<MultipartForm> parse_multipart(std::string_view body, std::string_view boundary,
                                      std::uint64_t max_memory, bool body_in_memory);

}  // namespace talora::http
