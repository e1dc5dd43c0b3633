/*
 * Wraps POSIX calls for listing a directory, creating a file and overwriting one. Every failure
 * becomes an Error whose text is the operation, a blank, the path, ": " and the system message.
 * EsNoExiste reads that text back to recognise a freshly created file. Descriptor closes
 * Escribir's file on every return path.
 */
#include "utils/ficheros.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utils/consola.hpp"

namespace talora::utils {

namespace {

talora::Error ErrorDeSistema(std::string_view operacion, std::string_view ruta, int codigo) {
    std::string texto;
    texto.reserve(operacion.size() + ruta.size() + 40);
    texto += operacion;
    texto.push_back(' ');
    texto += ruta;
    texto += ": ";
    texto += std::strerror(codigo);
    return talora::Error{std::move(texto)};
}

// A file that stays open for one operation only.
class Descriptor {
public:
    // Owns a descriptor and closes it on destruction when it is not negative; copying is removed
    // so the descriptor is closed only once.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Calls write repeatedly until every byte is out, because one write may take only part; an
// interrupted call (EINTR) is retried.
Status EscribirTodo(int fd, std::string_view texto, std::string_view ruta) {
    while (!texto.empty()) {
        const auto n = ::write(fd, texto.data(), texto.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorDeSistema("write", ruta, errno);
        }
        texto.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

Status Directorio::Listar(const std::string& ruta, bool directorios) {
    DIR* dir = ::opendir(ruta.c_str());
    if (dir == nullptr) return ErrorDeSistema("open", ruta, errno);
    std::vector<std::string> nombres;
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // read afterwards to tell the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view nombre = e->d_name;
        if (nombre == "." || nombre == "..") continue;
        // The entry's own type: a link to a directory is not a directory.
        bool es_directorio = e->d_type == DT_DIR;
        // When the file system reports no type, the entry itself is checked with fstatat, without
        // following links.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            es_directorio = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (es_directorio == directorios) nombres.emplace_back(nombre);
        errno = 0;
    }
    const int error_lectura = errno;
    ::closedir(dir);
    if (error_lectura != 0) return ErrorDeSistema("readdir", ruta, error_lectura);

    // Only the new names are sorted; they go after whatever Lista already held, and the printed
    // line shows the whole list.
    std::sort(nombres.begin(), nombres.end());
    Lista.insert(Lista.end(), std::make_move_iterator(nombres.begin()), std::make_move_iterator(nombres.end()));

    std::string linea = "Controlando datos [";
    for (size_t i = 0; i < Lista.size(); ++i) {
        if (i > 0) linea.push_back(' ');
        linea += Lista[i];
    }
    linea += "]\n";
    EscribirConsola(linea);
    return std::nullopt;
}

Status Archivo::Crear() const {
    struct stat st{};
    Status resultado;
    if (::stat(Ruta.c_str(), &st) != 0) {
        const int codigo = errno;
        resultado = ErrorDeSistema("stat", Ruta, codigo);
        // Only ENOENT leads to creation; any other stat failure prints the "already created" line
        // and is returned.
        if (codigo == ENOENT) {
            // No truncation: a file that appeared meanwhile keeps its content.
            const int fd = ::open(Ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return ErrorDeSistema("open", Ruta, errno);
            ::close(fd);
        } else {
            Println("Archivo ya creado ");
        }
    } else {
        Println("Archivo ya creado ");
    }
    // Printed on every path that reaches here, including an existing file and a failed stat.
    Println("File Created Successfully", Ruta);
    return resultado;
}

bool EsNoExiste(const Status& error) {
    if (!error) return false;
    const std::string_view texto = error->message;
    const std::string_view final = std::strerror(ENOENT);
    // Matches exactly the "stat <path>: <ENOENT message>" text built by ErrorDeSistema, so the
    // open error of a failed creation does not count.
    return texto.starts_with("stat ") && texto.size() > final.size() + 2 && texto.ends_with(final) &&
           texto.substr(texto.size() - final.size() - 2, 2) == ": ";
}

Status Archivo::Escribir(std::string_view texto) const {
    // Without O_CREAT a missing file fails here; O_TRUNC empties an existing one before writing,
    // so a later write failure leaves it short or empty.
    const Descriptor fd(::open(Ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        const auto abrir = ErrorDeSistema("open", Ruta, errno);
        Println("File error: " + abrir.message);
        // Nothing was opened, so nothing can be written either.
        Println("Archivo escribir error: " + abrir.message);
        return abrir;
    }
    if (auto error = EscribirTodo(fd.get(), texto, Ruta)) {
        // A failed write is reported as such, even when the flush succeeds.
        Println("Archivo escribir error: " + error->message);
        return error;
    }
    // A flush failure is returned without printing a line.
    if (::fsync(fd.get()) != 0) return ErrorDeSistema("sync", Ruta, errno);
    return std::nullopt;
}

}  // namespace talora::utils
