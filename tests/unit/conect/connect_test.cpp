/*
 * Tests the HTTP connector Connect and its recording wrapper command::Connect against
 * ServidorPrueba, a loopback server whose handler picks the raw answer bytes and which records
 * every request it parses. Each test starts a server and calls Conection or ConectionImg on a
 * fresh Connect object, using an address built from base(). It then checks both the returned
 * result and what the server saw. The time-out lives in the shared system::Config(), so the
 * fixture resets it before each test, and a test that lowers it does not affect the next.
 */
#include "conect/connect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "conect/command.hpp"
#include "servidor_prueba.hpp"
#include "system/ajustes.hpp"

namespace talora::conect {
namespace {

using test::Peticion;
using test::Responder;
using test::Salida;
using test::ServidorPrueba;

class ConnectTest : public ::testing::Test {
protected:
    // Two seconds keeps a hung call from stalling the suite; it is reset before every test because
    // ASilentHostIsBoundedByTheTimeOut lowers it to one.
    void SetUp() override { system::Config().TiempoSalidaSegundos = 2; }
};

TEST_F(ConnectTest, PostSendsTheBodyAsJson) {
    ServidorPrueba s([](const Peticion&) { return Responder(201, R"({"ok":true})"); });
    // The fragment "#fragmento" must not reach the server: the recorded request-target below is
    // "/api/x?y=1".
    auto r = Connect{}.Conection("POST", s.base() + "/api/x?y=1#fragmento", R"({"a":1})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Cuerpo, R"({"ok":true})");
    EXPECT_EQ(r->Estado, 201);
    auto p = s.peticiones();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].metodo, "POST");
    EXPECT_EQ(p[0].destino, "/api/x?y=1");
    EXPECT_EQ(p[0].cuerpo, R"({"a":1})");
    EXPECT_EQ(p[0].cabeceras["content-type"], "application/json; charset=UTF-8");
    // The server records header names in lower case, so this check covers any spelling of an
    // Expect header.
    EXPECT_FALSE(p[0].cabeceras.count("expect"));
}

TEST_F(ConnectTest, AnyOtherMethodIsAGetWithoutBody) {
    ServidorPrueba s([](const Peticion&) { return Responder(200, "ok"); });
    // Lower-case "post" and an empty method both count as another method, so all four calls arrive
    // as GET without the body.
    for (const char* metodo : {"GET", "post", "PUT", ""}) {
        auto r = Connect{}.Conection(metodo, s.base() + "/x", "no se envia");
        ASSERT_TRUE(r) << r.error().message;
    }
    for (auto p : s.peticiones()) {
        EXPECT_EQ(p.metodo, "GET");
        EXPECT_EQ(p.cuerpo, "");
        EXPECT_FALSE(p.cabeceras.count("content-length"));
        EXPECT_EQ(p.cabeceras["content-type"], "application/json; charset=UTF-8");
    }
}

TEST_F(ConnectTest, AnErrorStatusIsAnAnswerNotAnError) {
    ServidorPrueba s([](const Peticion&) { return Responder(404, R"({"error":"no existe"})"); });
    auto r = Connect{}.Conection("GET", s.base() + "/x", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Estado, 404);
    EXPECT_EQ(r->Cuerpo, R"({"error":"no existe"})");
    // ConectionImg yields only the body, so a 404 answer still comes back as its text rather than
    // as an error.
    auto img = Connect{}.ConectionImg("GET", s.base() + "/x", {});
    ASSERT_TRUE(img);
    EXPECT_EQ(*img, R"({"error":"no existe"})");
}

TEST_F(ConnectTest, ABodyThatBreaksOffIsKeptByConectionAndAnErrorForImages) {
    ServidorPrueba s([](const Peticion&) {
        Salida salida;
        // Content-Length promises 100 bytes but only 10 follow before the server closes, so the
        // body breaks off.
        salida.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
        salida.cerrar = true;
        return salida;
    });
    auto r = Connect{}.Conection("GET", s.base() + "/x", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Cuerpo, "0123456789");
    EXPECT_EQ(r->Estado, 200);
    auto img = Connect{}.ConectionImg("GET", s.base() + "/x", {});
    ASSERT_FALSE(img);
    // The error text starts with the method spelled "Get" and the quoted address, the same shape
    // as the "Post" prefixes in FailuresAreErrors.
    EXPECT_TRUE(img.error().message.starts_with("Get \"" + s.base() + "/x\": ")) << img.error().message;
}

TEST_F(ConnectTest, FailuresAreErrors) {
    // A port nobody listens on: take one and give it back.
    std::string cerrado;
    {
        // The server is destroyed at the end of the block, so its port is most likely no longer
        // listened on when the cases below use it.
        ServidorPrueba s([](const Peticion&) { return Responder(200, ""); });
        cerrado = s.base();
    }
    // Malformed addresses are refused before any call; only http and https are spoken.
    struct Caso {
        std::string direccion;
        std::string empieza;
    } casos[] = {
        {"", "parse \"\": "},
        {"nomina/x", "parse \"nomina/x\": "},
        {"http://", "parse \"http://\": "},
        {"http://a b/", "parse \"http://a b/\": "},
        {"file:///etc/passwd", "Post \"file:///etc/passwd\": "},
        {"ftp://127.0.0.1/x", "Post \"ftp://127.0.0.1/x\": "},
        {cerrado + "/x", "Post \"" + cerrado + "/x\": "},
    };
    // Unparsable addresses give "parse \"<address>\": ", while addresses that parse but use a
    // scheme other than http or https, or reach no listener, give "Post \"<address>\": ".
    // ConectionImg fails on all of them.
    for (const auto& c : casos) {
        auto r = Connect{}.Conection("POST", c.direccion, "{}");
        ASSERT_FALSE(r) << c.direccion;
        EXPECT_TRUE(r.error().message.starts_with(c.empieza)) << r.error().message;
        EXPECT_FALSE(Connect{}.ConectionImg("GET", c.direccion, {})) << c.direccion;
    }
}

TEST_F(ConnectTest, ASilentHostIsBoundedByTheTimeOut) {
    system::Config().TiempoSalidaSegundos = 1;
    ServidorPrueba s([](const Peticion&) {
        Salida salida;
        // callar keeps the connection open and writes nothing, so only the one-second time-out can
        // end the call.
        salida.callar = true;
        return salida;
    });
    auto r = Connect{}.Conection("GET", s.base() + "/x", {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

TEST_F(ConnectTest, CallsOfOneThreadKeepTheirConnection) {
    ServidorPrueba s([](const Peticion&) { return Responder(200, "ok"); });
    // Each iteration builds a new Connect, yet the server counts a single connection, so the open
    // connection belongs to the thread, not to the object.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Connect{}.Conection("GET", s.base() + "/x", {}));
    EXPECT_EQ(s.conexiones(), 1);
    // Another thread has a handle of its own.
    std::thread([&] { ASSERT_TRUE(Connect{}.Conection("GET", s.base() + "/y", {})); }).join();
    EXPECT_EQ(s.conexiones(), 2);
    EXPECT_EQ(s.peticiones().size(), 4u);
}

TEST_F(ConnectTest, ParallelCallsDoNotMix) {
    // The handler echoes the body, so an answer that reaches the wrong caller shows up as a
    // mismatch.
    ServidorPrueba s([](const Peticion& p) { return Responder(200, p.cuerpo); });
    std::vector<std::thread> hilos;
    std::vector<std::string> cuerpos(8);
    for (int i = 0; i < 8; ++i)
        hilos.emplace_back([&, i] {
            for (int j = 0; j < 20; ++j) {
                const std::string cuerpo = std::to_string(i) + ":" + std::to_string(j);
                auto r = Connect{}.Conection("POST", s.base() + "/eco", cuerpo);
                // Each thread writes only its own slot, and only on a mismatch or failure, so
                // every slot staying empty means all 160 calls got their own answer.
                if (!r || r->Cuerpo != cuerpo) cuerpos[i] = r ? r->Cuerpo : r.error().message;
            }
        });
    for (auto& h : hilos) h.join();
    for (const auto& c : cuerpos) EXPECT_EQ(c, "");
}

TEST_F(ConnectTest, RedirectsAreFollowedOnHttpOnly) {
    ServidorPrueba destino([](const Peticion&) { return Responder(200, "final"); });
    // s captures final by reference and is declared after it, so s is destroyed first and its
    // handler never sees a dangling string.
    const std::string final = destino.base() + "/final";
    ServidorPrueba s([&](const Peticion& p) {
        Salida salida;
        const std::string a = p.destino == "/file" ? "file:///etc/passwd" : final;
        salida.bytes = "HTTP/1.1 302 Found\r\nLocation: " + a + "\r\nContent-Length: 0\r\n\r\n";
        return salida;
    });
    auto r = Connect{}.Conection("POST", s.base() + "/x", "{}");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Cuerpo, "final");
    // The POST to s is followed to the 302 target as a GET.
    EXPECT_EQ(destino.peticiones().at(0).metodo, "GET");
    // The "/file" target redirects to a file address, which is not followed, so the call fails.
    EXPECT_FALSE(Connect{}.Conection("GET", s.base() + "/file", {}));
}

TEST_F(ConnectTest, AFailedRedirectIsAFailedCall) {
    ServidorPrueba s([](const Peticion&) {
        Salida salida;
        // The redirect points at port 1 on loopback, where the follow-up connection fails, and
        // that failure fails the whole call.
        salida.bytes = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n";
        return salida;
    });
    EXPECT_FALSE(Connect{}.Conection("GET", s.base() + "/x", {}));
}

TEST_F(ConnectTest, CommandKeepsTheLastAnswerInItsRecord) {
    ServidorPrueba s([](const Peticion& p) { return Responder(500, "eco:" + p.cuerpo); });
    command::Connect c;
    // A 500 status is still an answer: Error stays empty and Bytes holds the body.
    c.Conection("POST", s.base() + "/x", "hola");
    EXPECT_EQ(c.Error, "");
    EXPECT_EQ(c.Bytes, "eco:hola");
    EXPECT_EQ(c.Texto(), "eco:hola");
    // A failed call clears the Bytes of the previous answer and sets Error; Texto then returns the
    // error text.
    c.Conection("GET", "no es una direccion", {});
    EXPECT_EQ(c.Bytes, "");
    EXPECT_TRUE(c.Error.starts_with("parse \"no es una direccion\": ")) << c.Error;
    EXPECT_EQ(c.Texto(), c.Error);
    // A single recorded request shows that the unparsable address never reached the server.
    EXPECT_EQ(s.peticiones().size(), 1u);
}

}  // namespace
}  // namespace talora::conect
