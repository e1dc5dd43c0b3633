// The answer cache of definitions with `cache` 1 (collection `sys-cache`).
// Lookups miss and stores keep nothing until the cache is built.
#include "model/core.hpp"

namespace talora::model {

std::optional<std::string> Core::validarCache(const std::string&) const { return std::nullopt; }

void cargarCache(const Huella&, const std::string&, const std::string&) {}

}  // namespace talora::model
