/*
 * Tests Base, which reads a base address, and its Componer method, which appends a client-supplied
 * part to that base. The part is taken either as a decoded path (Parte::Ruta), percent-encoded on
 * the way, or as address text that keeps its query and fragment (Parte::RutaYConsulta). One
 * parameterised test runs a table of cases. Each case ends in a composed address, in a rejection
 * because the result would leave the base's user, host or port, or in a parse error. Two plain
 * tests cover malformed bases and a foreign scheme.
 */
#include "conect/direccion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace talora::conect {
namespace {

// The three outcomes Componer can have: the composed address is sent, it is refused as outside the
// base (Rechazo::FueraDeBase), or it does not parse (Rechazo::Malformada).
enum class Fin { Envia, Rechaza, Malformada };

struct Caso {
    const char* base;
    std::string_view parte;
    Parte modo;
    Fin fin;
    const char* url = "";  // the address sent, for Fin::Envia

    // Lets failures name the case as the base plus the quoted part; the quoting keeps control
    // characters and the embedded NUL readable.
    friend void PrintTo(const Caso& c, std::ostream* os) { *os << c.base << " + " << ::testing::PrintToString(std::string(c.parte)); }
};

class Componer : public ::testing::TestWithParam<Caso> {};

TEST_P(Componer, NoClientPartLeavesTheBase) {
    const Caso& c = GetParam();
    auto base = Base::Leer(c.base);
    ASSERT_TRUE(base) << base.error().message;
    // Componer returns the address or an error carrying both a motivo and a texto, and each branch
    // below checks both.
    auto url = base->Componer(c.parte, c.modo);
    switch (c.fin) {
        case Fin::Envia:
            ASSERT_TRUE(url) << url.error().texto;
            EXPECT_EQ(*url, c.url);
            break;
        case Fin::Rechaza:
            ASSERT_FALSE(url) << *url;
            EXPECT_EQ(url.error().motivo, Rechazo::FueraDeBase);
            EXPECT_TRUE(url.error().texto.starts_with("Dirección rechazada: ")) << url.error().texto;
            break;
        case Fin::Malformada:
            ASSERT_FALSE(url) << *url;
            EXPECT_EQ(url.error().motivo, Rechazo::Malformada);
            EXPECT_TRUE(url.error().texto.starts_with("parse \"")) << url.error().texto;
            break;
    }
}

// Three bases: one ending at the port, one with a path ending in a slash, and one ending at the
// host, where an appended part can most easily reach the authority.
constexpr const char* kSinBarra = "http://127.0.0.1:8080";
constexpr const char* kConRuta = "http://nomina.example/api/";
constexpr const char* kHost = "http://nomina.example";

// Composition is plain text concatenation, so "x" after "/api" gives "/apix". Dot segments are
// then resolved but never climb above the root, so "../../etc/x" after "/api/" ends at "/etc/x".
// After kSinBarra, "0/x" turns port 8080 into 80800 and ".evil.example/x" makes the port
// non-numeric, so both fail to parse. By contrast, "80/x" after port 80 yields the valid port 8080
// and is refused as another port.
INSTANTIATE_TEST_SUITE_P(
    Sufijos, Componer,
    ::testing::Values(
        // Plain text prefix: the path follows the base as written.
        Caso{kConRuta, "a/b/c", Parte::Ruta, Fin::Envia, "http://nomina.example/api/a/b/c"},
        Caso{kSinBarra, "/directiva", Parte::Ruta, Fin::Envia, "http://127.0.0.1:8080/directiva"},
        Caso{"http://nomina.example/api", "x", Parte::Ruta, Fin::Envia, "http://nomina.example/apix"},
        Caso{kConRuta, "dtdirectiva/7", Parte::Ruta, Fin::Envia, "http://nomina.example/api/dtdirectiva/7"},
        // A decoded path keeps "?", "#", "%" and blanks as path characters.
        Caso{kConRuta, "x?y=1#z", Parte::Ruta, Fin::Envia, "http://nomina.example/api/x%3Fy=1%23z"},
        Caso{kConRuta, "a b/%41", Parte::Ruta, Fin::Envia, "http://nomina.example/api/a%20b/%2541"},
        Caso{kConRuta, "ñ", Parte::Ruta, Fin::Envia, "http://nomina.example/api/%C3%B1"},
        // Address text keeps its query; a fragment is kept too (no call sends it).
        Caso{kConRuta, "empleado?cedula=12&x=%41", Parte::RutaYConsulta, Fin::Envia,
             "http://nomina.example/api/empleado?cedula=12&x=%41"},
        Caso{kConRuta, "x#frag", Parte::RutaYConsulta, Fin::Envia, "http://nomina.example/api/x#frag"},
        // Dot segments stay on the same host.
        Caso{kConRuta, "../../etc/x", Parte::Ruta, Fin::Envia, "http://nomina.example/etc/x"},
        Caso{kConRuta, "//otro.example/x", Parte::Ruta, Fin::Envia, "http://nomina.example/api///otro.example/x"},
        Caso{kConRuta, "@otro.example/x", Parte::Ruta, Fin::Envia, "http://nomina.example/api/@otro.example/x"},
        // After a base without a path, the text would change user, host or port.
        Caso{kHost, "@otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kHost, "@otro.example/x", Parte::RutaYConsulta, Fin::Rechaza},
        Caso{kHost, ".otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kSinBarra, ".evil.example/x", Parte::Ruta, Fin::Malformada},
        Caso{kHost, ":9999/x", Parte::Ruta, Fin::Rechaza},
        Caso{"http://nomina.example:80", "80/x", Parte::Ruta, Fin::Rechaza},
        Caso{kSinBarra, "0/x", Parte::Ruta, Fin::Malformada},
        Caso{kHost, "\\@otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kHost, "\\@otro.example/x", Parte::RutaYConsulta, Fin::Rechaza},
        Caso{kHost, "#@otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kHost, "?@otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kHost, "%40otro.example/x", Parte::Ruta, Fin::Rechaza},
        Caso{kHost, ":pw@otro.example/x", Parte::RutaYConsulta, Fin::Rechaza},
        // A "?" or "#" of address text ends the authority where the base put it.
        Caso{kHost, "?@otro.example/x", Parte::RutaYConsulta, Fin::Envia, "http://nomina.example/?@otro.example/x"},
        Caso{kHost, "#@otro.example/x", Parte::RutaYConsulta, Fin::Envia, "http://nomina.example/#@otro.example/x"},
        // Control characters never reach a request line.
        Caso{kConRuta, "x\r\nHost: otro.example", Parte::Ruta, Fin::Rechaza},
        Caso{kConRuta, "x\nHost: otro.example", Parte::RutaYConsulta, Fin::Rechaza},
        Caso{kConRuta, std::string_view("x\0y", 3), Parte::Ruta, Fin::Rechaza},
        Caso{kConRuta, "x\ty", Parte::Ruta, Fin::Rechaza},
        // Encoded CR/LF stay encoded text of the path.
        Caso{kConRuta, "x%0d%0aHost:%20a", Parte::RutaYConsulta, Fin::Envia,
             "http://nomina.example/api/x%0d%0aHost:%20a"}));

// None of these texts has both a scheme and a host, and each is rejected with a message starting
// "parse \"".
TEST(Base, AMalformedBaseIsAnError) {
    for (const char* texto : {"", "nomina.example/api/", "127.0.0.1:8080/", "http://", "://x"}) {
        auto base = Base::Leer(texto);
        ASSERT_FALSE(base) << texto;
        EXPECT_TRUE(base.error().message.starts_with("parse \"")) << base.error().message;
    }
}

TEST(Base, AnotherSchemeThanTheBasesIsRefused) {
    auto base = Base::Leer("http://nomina.example");
    ASSERT_TRUE(base);
    // Only the failure is checked here, not which Rechazo reason is given.
    auto url = base->Componer("s://otro.example/x", Parte::RutaYConsulta);
    EXPECT_FALSE(url);
}

}  // namespace
}  // namespace talora::conect
