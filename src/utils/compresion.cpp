#include "utils/compresion.hpp"

#include <zlib.h>

#include <algorithm>

#include "platform/json/base64.hpp"

namespace talora::utils {

namespace {

constexpr int kVentanaGzip = 15 + 16;  // deflate window with a gzip wrapper
constexpr size_t kBloque = 16384;
constexpr size_t kTrozoMaximo = size_t{1} << 30;  // zlib counts input in uInt

// Runs one deflate step over the whole pending input, appending the output.
void Deflactar(z_stream& z, int modo, std::string& salida) {
    do {
        const size_t inicio = salida.size();
        salida.resize(inicio + kBloque);
        z.next_out = reinterpret_cast<Bytef*>(salida.data() + inicio);
        z.avail_out = static_cast<uInt>(kBloque);
        deflate(&z, modo);
        salida.resize(inicio + kBloque - z.avail_out);
    } while (z.avail_out == 0);
}

}  // namespace

std::string Comprimir_zip(std::string_view bytes) {
    z_stream z{};
    std::string comprimido;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kVentanaGzip, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return json::base64_encode(comprimido);
    comprimido.reserve(bytes.size() / 2 + 64);
    while (!bytes.empty()) {
        const size_t trozo = std::min<size_t>(bytes.size(), kTrozoMaximo);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(trozo);
        Deflactar(z, Z_NO_FLUSH, comprimido);
        bytes.remove_prefix(trozo);
    }
    // Write, flush, close: the flush leaves its empty block in the stream.
    Deflactar(z, Z_SYNC_FLUSH, comprimido);
    Deflactar(z, Z_FINISH, comprimido);
    deflateEnd(&z);
    return json::base64_encode(comprimido);
}

std::string Descomprimir_zip(std::string_view texto) {
    const std::string comprimido = json::base64_decode(texto).bytes;
    std::string salida;
    z_stream z{};
    if (inflateInit2(&z, kVentanaGzip) != Z_OK) return salida;
    std::string_view pendiente = comprimido;
    for (;;) {
        if (z.avail_in == 0 && !pendiente.empty()) {
            const size_t trozo = std::min<size_t>(pendiente.size(), kTrozoMaximo);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pendiente.data()));
            z.avail_in = static_cast<uInt>(trozo);
            pendiente.remove_prefix(trozo);
        }
        const size_t inicio = salida.size();
        salida.resize(inicio + kBloque);
        z.next_out = reinterpret_cast<Bytef*>(salida.data() + inicio);
        z.avail_out = static_cast<uInt>(kBloque);
        const int r = inflate(&z, Z_NO_FLUSH);
        salida.resize(inicio + kBloque - z.avail_out);
        if (r == Z_STREAM_END) {
            // Concatenated gzip members are read one after the other.
            if ((z.avail_in == 0 && pendiente.empty()) || inflateReset(&z) != Z_OK) break;
            continue;
        }
        // Damage or a cut stream: keep what came out before it.
        if (r != Z_OK) break;
    }
    inflateEnd(&z);
    return salida;
}

}  // namespace talora::utils
