#pragma once
// Digests in hexadecimal and the names derived from them.
#include <chrono>
#include <string>
#include <string_view>

namespace talora::utils {

// MD5 of the text's bytes, 32 lower-case hexadecimal digits.
std::string GenerarMD5(std::string_view texto);

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string GenerarHash256(std::string_view bytes);

// The obscured, fixed form of a file or directory name: the MD5 of the
// rotated name, followed by "." and the last dotted piece when there is one.
std::string GCodeEncrypt(std::string_view nombre);

// 32 hexadecimal digits derived from the time (now, by default); two calls
// within the clock's resolution give the same id.
std::string UniqueID(std::chrono::system_clock::time_point momento = std::chrono::system_clock::now());

}  // namespace talora::utils
