#pragma once
#include <cstdint>
#include <string>

namespace talora::utils {

// Human-readable size of a byte count in decimal units (B, KB, MB, GB, TB)
// with at most `p` fractional digits, which are cut, never rounded.
std::string PesoHumano(int64_t n, int p);

}  // namespace talora::utils
