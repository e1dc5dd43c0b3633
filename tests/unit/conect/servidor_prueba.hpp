#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the connector tests. It records
// every request and answers with the raw bytes its handler chooses, so broken
// and silent answers can be played as well as good ones.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talora::conect::test {

struct Peticion {
    std::string metodo;
    std::string destino;                         // request-target as sent
    std::map<std::string, std::string> cabeceras;  // names in lower case
    std::string cuerpo;
};

struct Salida {
    std::string bytes;     // written as they are
    bool cerrar = false;   // close the connection after writing
    bool callar = false;   // write nothing and keep the connection open
};

// An answer with status, Content-Type and a body of the given length.
Salida Responder(int estado, std::string cuerpo, std::string tipo = "application/json");

class ServidorPrueba {
public:
    using Manejador = std::function<Salida(const Peticion&)>;

    explicit ServidorPrueba(Manejador manejador);
    ~ServidorPrueba();
    ServidorPrueba(const ServidorPrueba&) = delete;
    ServidorPrueba& operator=(const ServidorPrueba&) = delete;

    std::uint16_t puerto() const { return puerto_; }
    std::string base() const;  // "http://127.0.0.1:<port>"
    std::vector<Peticion> peticiones() const;
    int conexiones() const { return conexiones_; }

private:
    void Aceptar();
    void Atender(int fd);

    Manejador manejador_;
    int escucha_ = -1;
    std::uint16_t puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<int> conexiones_{0};
    mutable std::mutex mu_;
    std::vector<Peticion> peticiones_;
    std::vector<int> abiertas_;
    std::vector<std::thread> hilos_;
    std::thread aceptador_;
};

}  // namespace talora::conect::test
