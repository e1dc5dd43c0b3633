#include "system/conexiones.hpp"

namespace talora::system {

void Conections::Load() {}

}  // namespace talora::system
