/*
 * Parses the leading command-line switches against a two-entry table, each entry naming a bool
 * member of Opciones through a pointer to member. Each argument is split into a name and an
 * optional "=value". Bad syntax, an unknown name or a value that is not boolean prints the error
 * and the usage list, then exits with status 2.
 */
#include "talorad/linea_comandos.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace talora::talorad {

namespace {

struct Switch {
    const char* nombre;
    const char* uso;
    bool Opciones::*destino;
};

constexpr Switch kSwitches[] = {
    {"h", "Mostrar en pantalla detalles de la cabecera", &Opciones::ayuda},
    {"v", "Mostrar la version del sistema", &Opciones::version},
};

[[noreturn]] void Rechazar(const std::string& programa, const std::string& linea) {
    std::string texto = linea + "\nUsage of " + programa + ":\n";
    // The usage listing shows one line per table entry, in table order.
    for (const auto& s : kSwitches) texto += std::string("  -") + s.nombre + "\t" + s.uso + "\n";
    std::fputs(texto.c_str(), stderr);
    std::exit(2);
}

bool ValorBooleano(std::string_view v, bool& ok) {
    ok = true;
    // Only these twelve spellings are accepted; anything else, such as "yes" or an empty value,
    // clears ok.
    for (const char* w : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == w) return true;
    for (const char* w : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == w) return false;
    ok = false;
    return false;
}

}  // namespace

Opciones LeerOpciones(int argc, char** argv) {
    Opciones o;
    const std::string programa = argc > 0 ? argv[0] : "talorad";
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // A lone "-" or an argument without a leading dash ends parsing, and the remaining
        // arguments are left unread.
        if (a.size() < 2 || a[0] != '-') break;
        int guiones = 1;
        if (a[1] == '-') {
            if (a.size() == 2) break;  // "--" ends the switches
            guiones = 2;
        }
        std::string_view nombre = a.substr(static_cast<size_t>(guiones));
        // This rejects forms such as "---h" and "-=true", whose name would start with a dash or be
        // empty.
        if (nombre.empty() || nombre[0] == '-' || nombre[0] == '=')
            Rechazar(programa, "bad flag syntax: " + std::string(a));
        std::string_view valor;
        bool con_valor = false;
        // "-v=false" splits into the name "v" and the value "false"; only the first "=" divides
        // them.
        if (auto eq = nombre.find('='); eq != std::string_view::npos) {
            valor = nombre.substr(eq + 1);
            nombre = nombre.substr(0, eq);
            con_valor = true;
        }
        const Switch* s = nullptr;
        for (const auto& k : kSwitches)
            if (nombre == k.nombre) s = &k;
        if (!s) Rechazar(programa, "flag provided but not defined: -" + std::string(nombre));
        bool ok = true;
        // A bare switch sets its member to true, while "-h=0" sets it to false; a repeated switch
        // keeps its last value.
        o.*(s->destino) = con_valor ? ValorBooleano(valor, ok) : true;
        if (!ok)
            Rechazar(programa, "invalid boolean value \"" + std::string(valor) + "\" for -" + std::string(nombre) +
                                   ": parse error");
    }
    return o;
}

}  // namespace talora::talorad
