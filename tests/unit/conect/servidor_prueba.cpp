/*
 * Implements the loopback test server. The constructor binds a listening socket to a port the
 * system picks and starts an accepting thread, which in turn starts one thread per connection.
 * Each connection thread reads requests one after another and records each under mu_ before asking
 * the handler for the answer. It then writes the handler's bytes as they are. The destructor stops
 * the acceptor first, then wakes and joins the connection threads, and closes descriptors only
 * after those threads have ended.
 */
#include "servidor_prueba.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace talora::conect::test {

Salida Responder(int estado, std::string cuerpo, std::string tipo) {
    // The reason phrase "X" is arbitrary; Content-Length is the body's size in bytes.
    Salida s;
    s.bytes = "HTTP/1.1 " + std::to_string(estado) + " X\r\nContent-Type: " + tipo +
              "\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    return s;
}

ServidorPrueba::ServidorPrueba(Manejador manejador) : manejador_(std::move(manejador)) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port lets bind take any free port; getsockname then reads back the one
    // chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escucha_, 64) != 0 ||
        ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("no listening socket");
    puerto_ = ntohs(a.sin_port);
    aceptador_ = std::thread([this] { Aceptar(); });
}

ServidorPrueba::~ServidorPrueba() {
    // fin_ is set before the shutdown so that the accept woken by the shutdown sees it and ends
    // the loop.
    fin_ = true;
    ::shutdown(escucha_, SHUT_RDWR);
    // Joining the acceptor first means no thread or descriptor is added while the lists below are
    // walked.
    aceptador_.join();
    {
        std::lock_guard l(mu_);
        // Shutting the client sockets down wakes reads blocked in Atender, including a silent
        // answer waiting for the peer, so the joins can finish.
        for (int fd : abiertas_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& h : hilos_) h.join();
    // Closing only after the joins keeps a descriptor number from being reused while a thread
    // still reads it.
    for (int fd : abiertas_) ::close(fd);
    ::close(escucha_);
}

std::string ServidorPrueba::base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

std::vector<Peticion> ServidorPrueba::peticiones() const {
    std::lock_guard l(mu_);
    return peticiones_;
}

void ServidorPrueba::Aceptar() {
    for (;;) {
        int fd = ::accept(escucha_, nullptr, nullptr);
        // A connection accepted after fin_ is set is closed without being served.
        if (fd < 0 || fin_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // One count per accepted connection; the tests read it to see whether calls reused a
        // connection.
        ++conexiones_;
        std::lock_guard l(mu_);
        abiertas_.push_back(fd);
        hilos_.emplace_back([this, fd] { Atender(fd); });
    }
}

void ServidorPrueba::Atender(int fd) {
    std::string buf;
    char trozo[4096];
    auto leer = [&] {
        ssize_t n = ::read(fd, trozo, sizeof trozo);
        if (n <= 0) return false;
        buf.append(trozo, static_cast<size_t>(n));
        return true;
    };
    // A connection may carry several requests; bytes read past the end of one request stay in buf
    // for the next.
    for (;;) {
        size_t fin_cab;
        while ((fin_cab = buf.find("\r\n\r\n")) == std::string::npos)
            if (!leer()) return;
        Peticion p;
        const std::string cabeza = buf.substr(0, fin_cab);
        buf.erase(0, fin_cab + 4);
        size_t pos = cabeza.find("\r\n");
        const std::string linea = cabeza.substr(0, pos);
        // The target lies between the first and last blank: for "GET /x HTTP/1.1", b1 is 3 and b2
        // is 6, giving "/x".
        const size_t b1 = linea.find(' '), b2 = linea.rfind(' ');
        p.metodo = linea.substr(0, b1);
        p.destino = linea.substr(b1 + 1, b2 - b1 - 1);
        while (pos != std::string::npos) {
            const size_t sig = cabeza.find("\r\n", pos + 2);
            const std::string l = cabeza.substr(pos + 2, sig == std::string::npos ? std::string::npos : sig - pos - 2);
            pos = sig;
            const size_t dp = l.find(':');
            if (dp == std::string::npos) continue;
            std::string nombre = l.substr(0, dp);
            std::transform(nombre.begin(), nombre.end(), nombre.begin(), [](unsigned char c) { return std::tolower(c); });
            // Names are lower-cased and leading blanks of the value dropped; a repeated header
            // keeps its last value, and lines without a colon are skipped.
            p.cabeceras[nombre] = l.substr(l.find_first_not_of(' ', dp + 1) == std::string::npos ? l.size() : l.find_first_not_of(' ', dp + 1));
        }
        // Without Content-Length the body is taken as empty.
        const size_t largo = p.cabeceras.count("content-length") ? std::stoul(p.cabeceras["content-length"]) : 0;
        while (buf.size() < largo)
            if (!leer()) return;
        p.cuerpo = buf.substr(0, largo);
        buf.erase(0, largo);
        {
            std::lock_guard l(mu_);
            // The request is recorded before the handler runs, so requests answered by silence or
            // by broken bytes still appear in peticiones().
            peticiones_.push_back(p);
        }
        Salida s = manejador_(p);
        if (s.callar) {
            // Reads until the client closes or the destructor shuts the socket down.
            while (leer()) {}
            return;
        }
        [[maybe_unused]] ssize_t n = ::write(fd, s.bytes.data(), s.bytes.size());
        // The descriptor stays in abiertas_ and is closed by the destructor.
        if (s.cerrar) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace talora::conect::test
