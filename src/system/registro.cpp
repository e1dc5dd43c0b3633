/*
 * Holds the process-wide registry in one static Registro guarded by one writer-preferring
 * reader-writer lock. Lookups and list reads take the shared lock and return copies. Registrations
 * and publications take the exclusive lock and swap the new value in. The displaced value is
 * destroyed only after the lock has been released.
 */
#include "system/registro.hpp"

#include <pthread.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace talora::system {

namespace {

// A reader-writer lock that lets a waiting writer in before new readers, so
// a steady stream of lookups never holds a registration back (glibc's default
// prefers readers).
class CerrojoLE {
public:
    // The attribute is used only to initialise the lock, so it can be destroyed right after
    // pthread_rwlock_init.
    CerrojoLE() {
        pthread_rwlockattr_t atributos;
        pthread_rwlockattr_init(&atributos);
        // With this glibc kind, a thread must not take the shared lock a second time while it
        // already holds it, since a waiting writer would block the second request.
        pthread_rwlockattr_setkind_np(&atributos, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&cerrojo_, &atributos);
        pthread_rwlockattr_destroy(&atributos);
    }
    ~CerrojoLE() { pthread_rwlock_destroy(&cerrojo_); }
    CerrojoLE(const CerrojoLE&) = delete;
    CerrojoLE& operator=(const CerrojoLE&) = delete;

    // These four names meet the lock requirements that std::unique_lock and std::shared_lock call.
    void lock() { pthread_rwlock_wrlock(&cerrojo_); }
    void unlock() { pthread_rwlock_unlock(&cerrojo_); }
    void lock_shared() { pthread_rwlock_rdlock(&cerrojo_); }
    void unlock_shared() { pthread_rwlock_unlock(&cerrojo_); }

private:
    pthread_rwlock_t cerrojo_;
};

struct Registro {
    CerrojoLE mu;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, DriverSQL, std::less<>> sql;
    std::map<std::string, DriverNOSQL, std::less<>> nosql;
    std::optional<db::MongoDatabase> base;
    std::vector<CadenaDeConexion> conexiones;
    std::vector<ManejadorDeConexiones> catalogo;
};

Registro& Global() {
    // A function-local static is built on first use, and its initialisation is thread-safe.
    static Registro registro;
    return registro;
}

template <class Mapa>
typename Mapa::mapped_type Buscar(const Mapa& mapa, std::string_view id) {
    std::shared_lock lock(Global().mu);
    const auto it = mapa.find(id);
    // A missing id gives a default-constructed entry: Estatus false, no DB and no Error.
    return it == mapa.end() ? typename Mapa::mapped_type{} : it->second;
}

template <class Mapa, class Entrada>
void Guardar(Mapa& mapa, std::string id, Entrada entrada) {
    Entrada anterior;
    {
        std::unique_lock lock(Global().mu);
        // operator[] creates the slot when the id is new, so a first registration and a
        // replacement take the same path.
        auto& lugar = mapa[std::move(id)];
        // The old entry moves into `anterior`, which is destroyed at the end of the function,
        // after the lock scope has closed.
        anterior = std::exchange(lugar, std::move(entrada));
    }
    // The replaced entry is released outside the lock: closing a pool that
    // nobody holds any more may take a moment.
}

}  // namespace

DriverSQL RegistroSQL(std::string_view id) { return Buscar(Global().sql, id); }

DriverNOSQL RegistroNOSQL(std::string_view id) { return Buscar(Global().nosql, id); }

std::optional<db::MongoDatabase> BaseDeSistema() {
    std::shared_lock lock(Global().mu);
    // The optional is copied while the shared lock is held, so a concurrent PublicarBaseDeSistema
    // cannot change it mid-copy.
    return Global().base;
}

Result<db::MongoDatabase> BaseDeSistemaConectada() {
    auto base = BaseDeSistema();
    if (!base) return std::unexpected(SinBaseDeSistema);
    return std::move(*base);
}

void RegistrarSQL(std::string id, DriverSQL entrada) { Guardar(Global().sql, std::move(id), std::move(entrada)); }

void RegistrarNOSQL(std::string id, DriverNOSQL entrada) { Guardar(Global().nosql, std::move(id), std::move(entrada)); }

void PublicarBaseDeSistema(std::optional<db::MongoDatabase> base) {
    std::unique_lock lock(Global().mu);
    // The swap leaves the previous value in the parameter, which is destroyed after the lock is
    // released.
    std::swap(Global().base, base);
}

std::vector<CadenaDeConexion> Conexiones() {
    std::shared_lock lock(Global().mu);
    return Global().conexiones;
}

std::vector<ManejadorDeConexiones> CatalogoDrivers() {
    std::shared_lock lock(Global().mu);
    return Global().catalogo;
}

void PublicarConexiones(std::vector<CadenaDeConexion> lista) {
    std::unique_lock lock(Global().mu);
    std::swap(Global().conexiones, lista);
}

void PublicarCatalogoDrivers(std::vector<ManejadorDeConexiones> catalogo) {
    std::unique_lock lock(Global().mu);
    std::swap(Global().catalogo, catalogo);
}

}  // namespace talora::system
