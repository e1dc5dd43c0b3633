#include "api/cabeceras.hpp"

#include "system/log.hpp"
#include "waf/injection.hpp"

namespace talora::api {

namespace {

constexpr std::string_view kPermitidas =
    "Origin, Content-Type, Authorization, Content-Length, X-Requested-With, Host, Accept-Encoding, Referer, Accept, "
    "Content-Disposition, Content-Range, Content-Disposition, Content-Description, X-CSRF-Token";

}  // namespace

bool Cabecera(http::ResponseWriter& w, http::Request& r) {
    if (r.rejected) return true;
    if (waf::Detect{}.Injection(r.target, waf::LFIPatterns())) {
        CabeceraRechazada(w, 409, "I Go it...");
        system::LogSistema().Println("LFIi", r.target);
        r.rejected = true;
        return true;
    }
    w.set_header("Content-Type", "application/json");
    w.set_header("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE");
    w.set_header("Access-Control-Allow-Credentials", "true");
    w.set_header("Access-Control-Allow-Headers", kPermitidas);
    w.set_header("Content-Security-Policy", "default-src 'self'");
    w.set_header("X-XSS-Protection", "1; mode=block");
    w.set_header("Strict-Transport-Security", "max-age=63072000; includeSubDomains");
    return false;
}

void CabeceraW(http::ResponseWriter& w, http::Request&) {
    w.set_header("Content-Type", "application/json");
    w.set_header("Access-Control-Allow-Origin", "*");
    w.set_header("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE");
    w.set_header("Access-Control-Allow-Headers", kPermitidas);
    w.set_header("Content-Security-Policy", "default-src 'self'");
    w.set_header("X-XSS-Protection", "1; mode=block");
    w.set_header("Strict-Transport-Security", "max-age=63072000; includeSubDomains");
    w.set_header("Access-Control-Allow-Credentials", "true");
}

void CabeceraRechazada(http::ResponseWriter& w, int status, std::string_view texto) {
    w.write_header(status);
    w.write(texto);
}

void SalidaWeb(http::ResponseWriter& w, http::Request&, const Status& error, std::string_view cuerpo) {
    w.write_header(error ? 403 : 200);
    w.write(cuerpo);
}

}  // namespace talora::api
