#pragma once
// The common shape of every answer: URI screening and the JSON,
// cross-origin and security headers.
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace talora::api {

// Screens the request URI; on a hit answers 409 "I Go it...", logs it and
// sets the rejection mark. Otherwise sets the common header set. Returns
// true when the request is refused (also when an earlier step refused it).
bool Cabecera(http::ResponseWriter& w, http::Request& r);

// The header set of the web-login answers; no screening.
void CabeceraW(http::ResponseWriter& w, http::Request& r);

// The status, then the text as body; no headers added.
void CabeceraRechazada(http::ResponseWriter& w, int status, std::string_view texto);

// 403 when there is an error, 200 otherwise; the body is written in both cases.
void SalidaWeb(http::ResponseWriter& w, http::Request& r, const Status& error, std::string_view cuerpo);

}  // namespace talora::api
