#pragma once
// Build settings, fixed by the build (see the top CMakeLists.txt).

namespace talora::talorad {

inline constexpr const char* Version = TALORA_VERSION;
inline constexpr const char* Fecha = TALORA_FECHA;
inline constexpr const char* Compilacion = TALORA_COMPILACION;
inline constexpr const char* Autor = TALORA_AUTOR;
inline constexpr const char* Pagina = TALORA_PAGINA;

}  // namespace talora::talorad
