#pragma once
// Packing of texts for storage: gzip, then standard base64 with padding.
#include <string>
#include <string_view>

namespace talora::utils {

// gzip at the default level, then base64. Works in memory; cannot fail.
std::string Comprimir_zip(std::string_view bytes);

// base64, then gunzip. Damaged input gives what could be recovered: the
// base64 decoded up to the first invalid character, nothing when there is no
// valid gzip header, and the bytes inflated before a later fault.
std::string Descomprimir_zip(std::string_view texto);

}  // namespace talora::utils
