// Sensor records (`sys-sensors`) and journal entries (`sys-bitacora`) of
// each run. They keep nothing until they are built.
#include "model/core.hpp"

namespace talora::model {

void SensorInit(const Huella&, std::int64_t, const std::string&) {}

void BitacoraInit(const Huella&, const security::Usuario&, std::int64_t, const std::string&, const std::string&,
                  const std::string&) {}

}  // namespace talora::model
