#pragma once
// The "Talora Server" banner, drawn with the FIGlet standard font.
#include <string>
#include <string_view>
#include <vector>

namespace talora::utils {

inline constexpr std::string_view FuenteEstandar = "/usr/share/figlet/standard.flf";

// The drawn lines (read once); the plain words when the font is missing.
const std::vector<std::string>& LineasBanner();

// Prints the banner in red when the `banner` setting is on.
void VerBanner(bool banner_on);

}  // namespace talora::utils
