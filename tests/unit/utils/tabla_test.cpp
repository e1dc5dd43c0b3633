/*
 * Checks that FormatearTabla draws bordered tables: headers uppercased and centred, each column as
 * wide as its widest cell plus a space on each side, long cells wrapped onto more lines, and short
 * rows filled with blank cells. PrintTable is checked only by comparing its captured output with
 * FormatearTabla on the same data.
 */
#include <gtest/gtest.h>

#include <array>

#include "captura.hpp"
#include "utils/tabla.hpp"

using talora::utils::FormatearTabla;
using talora::utils::PrintTable;

TEST(Tabla, BordesCabecerasYAlineacion) {
    const std::string esperado =
        "+----------+------------------+--------+\n"
        "|  DRIVER  | ORIGEN DE DATOS  | CUENTA |\n"
        "+----------+------------------+--------+\n"
        "| File.log | log/cache.log    |     12 |\n"
        "| mgo      | mongodb://host/a |   -3.5 |\n"
        "| http     | Puerto:8080      | 1a     |\n"
        "+----------+------------------+--------+\n";
    EXPECT_EQ(FormatearTabla({{"File.log", "log/cache.log", "12"}, {"mgo", "mongodb://host/a", "-3.5"}, {"http", "Puerto:8080", "1a"}},
                             {"driver", "Origen de datos", "cuenta"}),
              esperado);
}

TEST(Tabla, CeldasLargasSeParten) {
    // 48 characters in several words; one word of 36 characters; accents count as one.
    const std::string larga = "verifique los permisos del directorio de trabajo";
    const std::string palabra = "postgres://usuario@servidor:5432/db1";
    const std::string esperado =
        "+--------------------------------------+-------------+\n"
        "|                 DATO                 | DESCRIPCIÓN |\n"
        "+--------------------------------------+-------------+\n"
        "| verifique los permisos del           | conexión ñú |\n"
        "| directorio de trabajo                |             |\n"
        "| postgres://usuario@servidor:5432/db1 | a b         |\n"
        "+--------------------------------------+-------------+\n";
    // The unbreakable word sets the width at 36, so the sentence breaks after "del" at 26
    // characters, because adding " directorio" would reach 37.
    EXPECT_EQ(FormatearTabla({{larga, "conexión ñú"}, {palabra, "a b"}}, {"dato", "descripción"}), esperado);
}

TEST(Tabla, FilasIrregularesYVacias) {
    EXPECT_EQ(FormatearTabla({}, {}), "");
    EXPECT_EQ(FormatearTabla({}, {"a"}), "+---+\n| A |\n+---+\n");
    // The column count comes from the longest row, two here, even though only one header is given.
    EXPECT_EQ(FormatearTabla({{"x", "y"}, {"z"}}, {"a"}),
              "+---+---+\n| A |   |\n+---+---+\n| x | y |\n| z |   |\n+---+---+\n");
}

TEST(Tabla, PrintTableAceptaFilasDeEstado) {
    const std::vector<std::array<std::string, 2>> filas{{"https", "OK"}};
    CapturaSalida salida;
    PrintTable(filas, {"driver", "estatus"});
    EXPECT_EQ(salida.Texto(), FormatearTabla({{"https", "OK"}}, {"driver", "estatus"}));
}
