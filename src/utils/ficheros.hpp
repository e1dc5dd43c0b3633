#pragma once
// Small file helpers used by the exports, uploads and administration routes.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace talora::utils {

struct Directorio {
    std::string Ruta;  // kept for the caller; Listar reads its argument
    std::vector<std::string> Lista;

    // Appends, in ascending byte order, the names of the entries of `ruta`
    // that are directories (or are not, when `directorios` is false) and
    // prints "Controlando datos " with the list. On a read error nothing is
    // appended and the error is returned.
    Status Listar(const std::string& ruta, bool directorios);
};

struct Archivo {
    std::string Ruta;

    // Makes sure the file exists. Returns the "does not exist" error of the
    // existence check when it has just created the file (EsNoExiste tells it
    // apart), the creation error when it could not, the existence check's
    // error when that failed otherwise, and no error when the file was there.
    Status Crear() const;

    // Replaces the content of the existing file with the text and forces it
    // to disk; never creates the file.
    Status Escribir(std::string_view texto) const;
};

// True for the error Crear returns after creating a new file.
bool EsNoExiste(const Status& error);

}  // namespace talora::utils
