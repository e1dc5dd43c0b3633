#pragma once
// libcurl's URL parser, shared by the address composition and the calls, so
// the address that is checked is exactly the address that is sent.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace talora::conect::detail {

struct BorrarUrl {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, BorrarUrl>;

// Parses an absolute address; the error reads `parse "<address>": <reason>`.
Result<Url> Analizar(std::string_view direccion);

// One part of a parsed address; empty when the address has none.
std::string ParteDe(const CURLU* url, CURLUPart parte, unsigned flags = 0);

}  // namespace talora::conect::detail
