// talorad: the Talora Server daemon.
#include "talorad/linea_comandos.hpp"
#include "talorad/pantallas.hpp"
#include "talorad/run.hpp"

int main(int argc, char** argv) {
    const auto opciones = talora::talorad::LeerOpciones(argc, argv);
    if (opciones.ayuda) {
        talora::talorad::Help();
        // Both screens return 1 without starting the server; when -h and -v are both given, only
        // the help screen is shown.
        return 1;
    }
    if (opciones.version) {
        talora::talorad::Ver();
        return 1;
    }
    talora::talorad::Run();
}
