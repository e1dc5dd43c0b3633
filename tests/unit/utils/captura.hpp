/*
 * Points file descriptor 1 at an anonymous temporary file from construction until Texto or the
 * destructor, keeping a duplicate of the original descriptor to restore it. stdout is flushed at
 * both switches so buffered text lands on the correct side. Texto then rewinds and reads the file
 * back.
 */
#pragma once
// Captures what the code under test writes to standard output.
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class CapturaSalida {
public:
    CapturaSalida() : archivo_(std::tmpfile()), original_(::dup(STDOUT_FILENO)) {
        ::fflush(stdout);
        ::dup2(::fileno(archivo_), STDOUT_FILENO);
    }
    ~CapturaSalida() {
        Restaurar();
        std::fclose(archivo_);
    }

    // Stops capturing and returns everything written meanwhile.
    std::string Texto() {
        Restaurar();
        std::string out;
        std::rewind(archivo_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, archivo_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void Restaurar() {
        if (original_ < 0) return;
        ::fflush(stdout);
        ::dup2(original_, STDOUT_FILENO);
        ::close(original_);
        // Setting -1 makes a later Restaurar, such as the destructor's after Texto, a no-op.
        original_ = -1;
    }

    FILE* archivo_;
    int original_;
};
