#pragma once
// The connector of the dynamic connection bridge: it keeps the last answer in
// its record, which belongs to one request.
#include <string>
#include <string_view>

namespace talora::conect::command {

struct Connect {
    std::string Error;  // text of the last failure; empty after an answer
    std::string Bytes;  // body of the last answer

    // The failure's text, or the body as text.
    std::string_view Texto() const noexcept { return Error.empty() ? std::string_view(Bytes) : std::string_view(Error); }

    // A POST with `cuerpo` when `metodo` is exactly "POST", a GET without body
    // otherwise; prints the address once the request is built. Proxies of the
    // environment apply.
    void Conection(std::string_view metodo, std::string_view direccion, std::string_view cuerpo);
};

}  // namespace talora::conect::command
