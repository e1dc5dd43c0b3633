#pragma once
// The command line: two boolean switches, -h and -v.
#include <string>

namespace talora::talorad {

struct Opciones {
    bool ayuda = false;    // -h
    bool version = false;  // -v
};

// Parses the switches like a standard flag parser: "-h", "--h", "-h=true";
// parsing stops at the first argument that is not a switch, or after "--".
// An unknown switch prints the error line and the usage listing on standard
// error and ends the process with status 2.
Opciones LeerOpciones(int argc, char** argv);

}  // namespace talora::talorad
