#include "conect/llamada.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "system/ajustes.hpp"

namespace talora::conect::detail {

namespace {

// How long an idle kept-alive connection may wait for its next call, and how
// many a thread keeps.
constexpr long kEsperaOciosa = 20;
constexpr long kConexionesOciosas = 100;

// One handle per thread: calls of a thread reuse its kept-alive connections,
// and no handle is ever shared between threads.
class Manija {
public:
    Manija() {
        // The first handle of the process initialises libcurl; statics start once.
        static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (iniciado) h_ = curl_easy_init();
    }
    ~Manija() {
        if (h_) curl_easy_cleanup(h_);
    }
    Manija(const Manija&) = delete;
    Manija& operator=(const Manija&) = delete;
    CURL* get() const noexcept { return h_; }

private:
    CURL* h_ = nullptr;
};

const curl_slist* CabecerasDeEnvio() {
    // Built once, read by every thread; libcurl never changes it.
    static curl_slist* const lista = [] {
        curl_slist* l = curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8");
        // No "Expect: 100-continue" round trip before larger bodies.
        return l ? curl_slist_append(l, "Expect:") : l;
    }();
    return lista;
}

size_t AlRecibir(char* datos, size_t tam, size_t n, void* destino) noexcept {
    try {
        static_cast<std::string*>(destino)->append(datos, tam * n);
        return tam * n;
    } catch (...) {
        return 0;  // aborts the transfer
    }
}

// Tracks whether the headers of the final answer are complete, so a failure
// while reading its body can be told from a failed call. Interim answers and
// redirects that are followed do not count.
struct Cabecera {
    int estado = 0;
    bool location = false;
    bool completa = false;
};

bool EmpiezaSinCaso(std::string_view linea, std::string_view prefijo) {
    if (linea.size() < prefijo.size()) return false;
    for (size_t i = 0; i < prefijo.size(); ++i)
        if ((linea[i] | 0x20) != prefijo[i]) return false;
    return true;
}

size_t AlRecibirCabecera(char* datos, size_t tam, size_t n, void* destino) noexcept {
    auto& c = *static_cast<Cabecera*>(destino);
    const std::string_view linea(datos, tam * n);
    if (linea.starts_with("HTTP/")) {
        c = Cabecera{};
        if (auto blanco = linea.find(' '); blanco != linea.npos && linea.size() >= blanco + 4)
            c.estado = (linea[blanco + 1] - '0') * 100 + (linea[blanco + 2] - '0') * 10 + (linea[blanco + 3] - '0');
    } else if (EmpiezaSinCaso(linea, "location:")) {
        c.location = true;
    } else if (linea == "\r\n" || linea == "\n") {
        const bool seguida = c.location && (c.estado == 301 || c.estado == 302 || c.estado == 303 ||
                                            c.estado == 307 || c.estado == 308);
        c.completa = c.estado >= 200 && !seguida;
    }
    return tam * n;
}

// Go's spelling of the method in error texts: "Get", "Post".
std::string Metodo(bool post) { return post ? "Post" : "Get"; }

}  // namespace

Result<Envio> Enviar(std::string_view metodo, const CURLU* url, std::string_view cuerpo, Opciones opciones) {
    thread_local Manija manija;
    CURL* h = manija.get();
    const bool post = metodo == "POST";
    if (!h) return fail(fmt::format("{} \"{}\": curl no disponible", Metodo(post), ParteDe(url, CURLUPART_URL)));

    Envio envio;
    Cabecera cabecera;
    char error[CURL_ERROR_SIZE] = {};
    const long segundos = std::max(0, system::Config().TiempoSalidaSegundos);

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, segundos);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, segundos);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kEsperaOciosa);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConexionesOciosas);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!opciones.proxy_del_entorno) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, CabecerasDeEnvio());
    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AlRecibir);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &envio.cuerpo);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, AlRecibirCabecera);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &cabecera);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &envio.estado);
    // Forget the pointers into this call; kept-alive connections stay.
    curl_easy_reset(h);

    if (rc == CURLE_OK) return envio;
    const std::string texto = fmt::format("{} \"{}\": {}", Metodo(post), ParteDe(url, CURLUPART_URL),
                                          error[0] ? std::string_view(error) : curl_easy_strerror(rc));
    if (!cabecera.completa) return fail(texto);
    envio.lectura = Error{texto};
    return envio;
}

}  // namespace talora::conect::detail
