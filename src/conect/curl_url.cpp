#include "conect/curl_url.hpp"

#include <fmt/format.h>

namespace talora::conect::detail {

Result<Url> Analizar(std::string_view direccion) {
    Url url(curl_url());
    if (!url) return fail("curl: sin memoria para la dirección");
    // curl_url_set needs a terminated text.
    const std::string texto(direccion);
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, texto.c_str(), 0); rc != CURLUE_OK)
        return fail(fmt::format("parse \"{}\": {}", texto, curl_url_strerror(rc)));
    return url;
}

std::string ParteDe(const CURLU* url, CURLUPart parte, unsigned flags) {
    char* valor = nullptr;
    // curl_url_get does not change the handle; its parameter is not const.
    if (curl_url_get(const_cast<CURLU*>(url), parte, &valor, flags) != CURLUE_OK || !valor) return {};
    std::string texto(valor);
    curl_free(valor);
    return texto;
}

}  // namespace talora::conect::detail
