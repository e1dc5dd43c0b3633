/*
 * Formats a byte count by picking the first decimal unit whose limit holds it, printing the whole
 * part and then a zero-padded fraction cut to `p` digits.
 */
#include "utils/peso_humano.hpp"

#include <fmt/format.h>

namespace talora::utils {

std::string PesoHumano(int64_t n, int p) {
    if (n <= 1000) return fmt::format("{} B", n);

    struct Unidad {
        int64_t limite;
        int64_t divisor;
        int cifras;  // digits of a fraction of this unit
        const char* nombre;
    };
    static constexpr Unidad unidades[] = {
        {1000000, 1000, 3, "KB"},
        {1000000000, 1000000, 6, "MB"},
        {1000000000000, 1000000000, 9, "GB"},
        {INT64_MAX, 1000000000000, 12, "TB"},
    };
    // Example: n = 1234567, p = 2 passes KB's limit and stops at MB, giving entero 1 and fraction
    // "234567", cut to "23", so "1.23 MB"; n = 1000 stays "1000 B".
    const Unidad* u = unidades;
    while (n > u->limite) ++u;

    const int64_t entero = n / u->divisor;
    if (p <= 0) return fmt::format("{} {}", entero, u->nombre);
    std::string fraccion = fmt::format("{:0{}}", n % u->divisor, u->cifras);
    if (fraccion.size() > static_cast<size_t>(p)) fraccion.resize(static_cast<size_t>(p));
    return fmt::format("{}.{} {}", entero, fraccion, u->nombre);
}

}  // namespace talora::utils
