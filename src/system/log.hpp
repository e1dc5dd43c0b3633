#pragma once
// The three log files. Each line is written with a single append under the
// file's own lock, so lines of different tasks never interleave:
//
//   ALERT: 2025/06/28 21:05:08 registro.cpp:42: the message
//
// Call sites need no macros: the source position is taken where the first
// item is passed.
//   system::LogSistema().Println("Conexion fallida", id, error);
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "utils/items.hpp"

namespace talora::system {

// The first item of a message together with the position it was written at.
class PrimerItem {
public:
    template <class T>
    PrimerItem(const T& item, std::source_location donde = std::source_location::current())
        : item_(&item), agregar_(&Agregar<T>), donde_(donde) {}

    void AgregarA(std::string& out) const { agregar_(out, item_); }
    const std::source_location& Donde() const { return donde_; }

private:
    template <class T>
    static void Agregar(std::string& out, const void* item) {
        utils::AgregarItem(out, *static_cast<const T*>(item));
    }

    const void* item_;
    void (*agregar_)(std::string&, const void*);
    std::source_location donde_;
};

class Logger {
public:
    // A logger whose file could not be opened (fd < 0) loses every line.
    Logger(int fd, std::string prefijo);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The items joined by single blanks, as one line.
    template <class... Resto>
    void Println(PrimerItem primero, const Resto&... resto) {
        if (fd_ < 0) return;
        std::string mensaje;
        primero.AgregarA(mensaje);
        ((mensaje.push_back(' '), utils::AgregarItem(mensaje, resto)), ...);
        Escribir(mensaje, primero.Donde());
    }

    // One line with the message; no second line feed when it ends with one.
    void Escribir(std::string_view mensaje, const std::source_location& donde);

    bool Abierto() const { return fd_ >= 0; }

private:
    std::mutex mu_;
    const int fd_;
    const std::string prefijo_;
};

// Opens (appending, creating it with rw-r--r--) the file at `ruta`; the
// directory is never created. Adds its row to the start-up status table and
// returns the open error, if any, with the logger.
std::pair<Status, std::unique_ptr<Logger>> RegistrarLog(const std::string& ruta, std::string prefijo);

// The process-wide loggers. Until AbrirLogs has run they lose every line.
Logger& LogCache();    // "cache.log", "INFO: "
Logger& LogQuery();    // "query.log", "WARNING: "
Logger& LogSistema();  // "system.log", "ALERT: "

// Opens the three files in `directorio`, in the order cache, query, system.
void AbrirLogs(const std::string& directorio);

// Writes the error's text as a line of the system log; nothing without error.
void Err(const Status& error, std::source_location donde = std::source_location::current());

}  // namespace talora::system
