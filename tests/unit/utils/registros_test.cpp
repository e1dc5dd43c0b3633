#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "utils/mensajes.hpp"
#include "utils/tiempo_proceso.hpp"
#include "utils/traza.hpp"

namespace json = talora::json;
using talora::utils::Mensajes;
using talora::utils::TiempoProceso;
using talora::utils::Traza;

namespace {

class EnUTC : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library reread TZ; the setting then stays for the rest of the process.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(EnUTC, MensajesVacioEscribeLasCincoClaves) {
    EXPECT_EQ(json::encode(Mensajes{}),
              R"({"msj":"","tipo":0,"fecha":"0001-01-01T00:00:00Z","responsable":0,"contenido":null})");
}

TEST_F(EnUTC, MensajesConContenido) {
    Mensajes m;
    m.Msj = "Registro <guardado>";
    m.Tipo = 1;
    // 1700000000 s is 2023-11-14T22:13:20Z, and 250000000 ns is written as ".25".
    m.Fecha = json::Time::from_unix(1700000000, 250000000);
    // Keys given as b, a come out as a, b.
    m.Contenido = json::Value::object({{"b", 2}, {"a", json::Value::array({"x", nullptr})}});
    EXPECT_EQ(json::encode(m), R"({"msj":"Registro \u003cguardado\u003e","tipo":1,"fecha":"2023-11-14T22:13:20.25Z",)"
                               R"("responsable":0,"contenido":{"a":["x",null],"b":2}})");
    m.Contenido = "texto";
    EXPECT_NE(json::encode(m).find(R"("contenido":"texto")"), std::string::npos);
}

TEST_F(EnUTC, MensajesSeLeeDeVuelta) {
    Mensajes m;
    // A false result means no error; the missing "responsable" key leaves its default.
    ASSERT_FALSE(json::decode(R"({"msj":"ok","tipo":2,"fecha":"2023-11-14T22:13:20Z","contenido":[1,2]})", m));
    EXPECT_EQ(m.Msj, "ok");
    EXPECT_EQ(m.Tipo, 2);
    EXPECT_EQ(m.Fecha.unix_seconds(), 1700000000);
    EXPECT_EQ(m.Contenido, json::Value::array({1, 2}));
}

TEST(TiempoProceso, SegundosSonEnterosMasFraccion) {
    const struct {
        int64_t ns;
        double segundos;
    } casos[] = {{0, 0.0}, {1500000000, 1.5}, {999999999, 0.999999999}, {3000000001, 3.000000001}};
    // Whole seconds plus the nanosecond remainder: 3000000001 ns gives 3 + 0.000000001.
    for (const auto& c : casos) EXPECT_DOUBLE_EQ(TiempoProceso::SegundosDe(json::Duration(c.ns)), c.segundos);
}

TEST(TiempoProceso, MideDeInicioAFin) {
    auto t = TiempoProceso::Empezar();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.Finalizar();
    EXPECT_FALSE(t.Inicio.is_zero());
    EXPECT_GE(t.Duracion, std::chrono::milliseconds(5));
    // Fin is never before Inicio.
    EXPECT_FALSE(t.Fin.time_point() < t.Inicio.time_point());
    EXPECT_DOUBLE_EQ(t.Segundos, TiempoProceso::SegundosDe(t.Duracion));

    TiempoProceso sin_empezar;
    // Finalizar without Empezar leaves Duracion at zero.
    sin_empezar.Finalizar();
    EXPECT_EQ(sin_empezar.Duracion.count(), 0);
}

TEST_F(EnUTC, TiempoProcesoJson) {
    TiempoProceso t;
    t.Inicio = json::Time::from_unix(1700000000);
    t.Fin = json::Time::from_unix(1700000001, 500000000);
    // 1500 ms is encoded as 1500000000 nanoseconds.
    t.Duracion = std::chrono::milliseconds(1500);
    t.Segundos = 1.5;
    EXPECT_EQ(json::encode(t),
              R"({"inicio":"2023-11-14T22:13:20Z","fin":"2023-11-14T22:13:21.5Z","duracion":1500000000,"segundos":1.5})");
}

TEST_F(EnUTC, TrazaClavesEnOrden) {
    Traza t;
    t.ID = "f1";
    t.Estatus = 1;
    t.Peso = 2048;
    t.PesoHumano = "2.04 KB";
    t.Segundos = 0.25;
    EXPECT_EQ(json::encode(t),
              R"({"id":"f1","usuario":"","inicio":"0001-01-01T00:00:00Z","fin":"0001-01-01T00:00:00Z","log":"",)"
              R"("documento":"","ip":"","base":"","msj":null,"rs":"","opt":null,)"
              R"("Duracion":{"inicio":"0001-01-01T00:00:00Z","fin":"0001-01-01T00:00:00Z","duracion":0,"segundos":0},)"
              R"("estatus":1,"pesohumano":"2.04 KB","peso":2048,"segundo":0.25})");
}

TEST(Traza, SegundosSeGuardanComoSegundos) {
    constexpr auto campos = Traza::json_fields();
    // The field at index 15 is written under "segundo" while its doc key is "segundos"; "segundo"
    // matches the last key in the encoded Traza above.
    const auto& ultimo = std::get<15>(campos);
    EXPECT_EQ(ultimo.key, "segundo");
    EXPECT_EQ(ultimo.doc_key, "segundos");
}
