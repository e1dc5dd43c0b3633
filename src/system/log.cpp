/*
 * Writes timestamped, prefixed lines to append-only files and keeps three process-wide loggers.
 * RegistrarLog opens a file and adds its status row. Abrir publishes the new logger into an atomic
 * slot, and each getter loads that slot. Until a slot is filled, the getter falls back to a shared
 * logger with no file, which drops every line. Escribir builds the whole line first and then
 * writes it under the logger's own mutex.
 */
#include "system/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "platform/json/time.hpp"
#include "system/tabla_estado.hpp"

namespace talora::system {

namespace {

// Keeps only what follows the last slash, so "src/system/registro.cpp" gives "registro.cpp"; a
// path with no slash is returned whole.
std::string_view NombreCorto(std::string_view ruta) {
    const auto barra = ruta.rfind('/');
    return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

// Loggers live as long as the process: once published they are never freed,
// so a reference handed out stays valid.
Logger& Perdido() {
    // With fd -1, Escribir and Println return at once, so lines sent before AbrirLogs are dropped.
    static Logger perdido(-1, "");
    return perdido;
}

std::atomic<Logger*> g_cache{nullptr};
std::atomic<Logger*> g_query{nullptr};
std::atomic<Logger*> g_sistema{nullptr};

// The acquire load pairs with the release store in Abrir, so a thread that sees the pointer also
// sees the fully built logger.
Logger& Publicado(const std::atomic<Logger*>& slot) {
    Logger* l = slot.load(std::memory_order_acquire);
    return l != nullptr ? *l : Perdido();
}

void Abrir(std::atomic<Logger*>& slot, const std::string& ruta, const char* prefijo) {
    // Published for good: a logger replaced by a later call is not freed.
    slot.store(RegistrarLog(ruta, prefijo).second.release(), std::memory_order_release);
}

}  // namespace

Logger::Logger(int fd, std::string prefijo) : fd_(fd), prefijo_(std::move(prefijo)) {}

Logger::~Logger() {
    if (fd_ >= 0) ::close(fd_);
}

void Logger::Escribir(std::string_view mensaje, const std::source_location& donde) {
    if (fd_ < 0) return;
    const auto ahora = std::time(nullptr);
    const json::LocalParts p = json::local_parts(ahora, 0);
    std::string linea;
    linea.reserve(prefijo_.size() + mensaje.size() + 64);
    linea += prefijo_;
    // Zero padding keeps the columns fixed: month 6 and second 8 print as "06" and "08".
    fmt::format_to(std::back_inserter(linea), "{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: ", p.year, p.month, p.day,
                   p.hour, p.minute, p.second, NombreCorto(donde.file_name()), donde.line());
    linea += mensaje;
    // An empty message still gets its line feed, so each call adds exactly one line.
    if (mensaje.empty() || mensaje.back() != '\n') linea.push_back('\n');

    // Only the write loop is locked, so formatting runs in parallel; holding the lock across the
    // loop keeps the rest of a partial write from mixing with another thread's line.
    std::lock_guard lock(mu_);
    std::string_view pendiente = linea;
    // A failed write is ignored; a partial one (rare on files) is completed.
    while (!pendiente.empty()) {
        const auto n = ::write(fd_, pendiente.data(), pendiente.size());
        // An interrupted call is retried with the same bytes; any other error, or a write of zero
        // bytes, drops the rest of the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pendiente.remove_prefix(static_cast<size_t>(n));
    }
}

std::pair<Status, std::unique_ptr<Logger>> RegistrarLog(const std::string& ruta, std::string prefijo) {
    // O_APPEND puts every write at the end of the file even with several writers; the mode 0644
    // applies only when the file is created.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    Status error;
    if (fd < 0) {
        // errno is saved before strerror and the status table call run.
        const int codigo = errno;
        error = talora::Error{"open " + ruta + ": " + std::strerror(codigo)};
        TablaDeEstado::instancia().Agregar("File.log", ruta, " verifique los permisos", "FALLO");
    } else {
        TablaDeEstado::instancia().Agregar("File.log", ruta, prefijo + " Registros", "OK");
    }
    // The logger is returned even when open failed; it then wraps fd -1 and drops its lines, so
    // callers always get an object.
    return {std::move(error), std::make_unique<Logger>(fd, std::move(prefijo))};
}

Logger& LogCache() { return Publicado(g_cache); }
Logger& LogQuery() { return Publicado(g_query); }
Logger& LogSistema() { return Publicado(g_sistema); }

void AbrirLogs(const std::string& directorio) {
    Abrir(g_cache, directorio + "/cache.log", "INFO: ");
    Abrir(g_query, directorio + "/query.log", "WARNING: ");
    Abrir(g_sistema, directorio + "/system.log", "ALERT: ");
}

void Err(const Status& error, std::source_location donde) {
    if (error) LogSistema().Escribir(error->message, donde);
}

}  // namespace talora::system
