/*
 * Sets the headers shared by the API answers. Cabecera screens the request target for LFI
 * patterns: on a hit it answers 409, logs the target and marks the request rejected; otherwise it
 * writes the common set. CabeceraW writes the web set with no screening. Each set is a fixed array
 * of name/value pairs written in array order. Because the rejected mark stays on the request, a
 * later Cabecera call on the same request returns true at once, so a guard and the handler behind
 * it refuse only once.
 */
#include "api/cabeceras.hpp"

#include "system/log.hpp"
#include "waf/injection.hpp"

namespace talora::api {

namespace {

struct Encabezado {
    std::string_view nombre, valor;
};

constexpr std::string_view kPermitidas =
    "Origin, Content-Type, Authorization, Content-Length, X-Requested-With, Host, Accept-Encoding, Referer, Accept, "
    "Content-Disposition, Content-Range, Content-Disposition, Content-Description, X-CSRF-Token";
constexpr Encabezado kJSON{"Content-Type", "application/json"};
constexpr Encabezado kOrigen{"Access-Control-Allow-Origin", "*"};
constexpr Encabezado kMetodos{"Access-Control-Allow-Methods", "POST, GET, PUT, DELETE"};
constexpr Encabezado kCredenciales{"Access-Control-Allow-Credentials", "true"};
constexpr Encabezado kCabeceras{"Access-Control-Allow-Headers", kPermitidas};
constexpr Encabezado kPolitica{"Content-Security-Policy", "default-src 'self'"};
constexpr Encabezado kXSS{"X-XSS-Protection", "1; mode=block"};
constexpr Encabezado kHSTS{"Strict-Transport-Security", "max-age=63072000; includeSubDomains"};

// The two sets, each in the order it is written.
constexpr Encabezado kComunes[] = {kJSON, kMetodos, kCredenciales, kCabeceras, kPolitica, kXSS, kHSTS};
// Unlike kComunes, this set adds the any-origin header and writes the credentials header last.
constexpr Encabezado kWeb[] = {kJSON, kOrigen, kMetodos, kCabeceras, kPolitica, kXSS, kHSTS, kCredenciales};

// N is deduced from the array reference, so each set is written whole with no separate count.
template <size_t N>
void Escribir(http::ResponseWriter& w, const Encabezado (&conjunto)[N]) {
    for (const auto& e : conjunto) w.set_header(e.nombre, e.valor);
}

}  // namespace

bool Cabecera(http::ResponseWriter& w, http::Request& r) {
    // Set by an earlier Cabecera call on this request, whose refusal has already been written.
    if (r.rejected) return true;
    if (waf::Detect{}.Injection(r.target, waf::LFIPatterns())) {
        CabeceraRechazada(w, 409, "I Go it...");
        system::LogSistema().Println("LFIi", r.target);
        r.rejected = true;
        return true;
    }
    Escribir(w, kComunes);
    return false;
}

void CabeceraW(http::ResponseWriter& w, http::Request&) {
    Escribir(w, kWeb);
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
