#pragma once
// The panel handler record: files, QR, bridge, imports, generator,
// administration and connections. Each route group that uses it creates one
// record, which serves all of the group's panel routes.
#include <string>
#include <tuple>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/json/json.hpp"

namespace talora::api {

struct WPanel {
    std::string Ruta;
    std::string Archivo;
    std::string Modulo;
    std::string Comando;
    std::string Script;
    std::string Flags;
    std::string Ip;
    std::string Driver;
    bool Upsert = false;
    std::string Coleccion;
    std::string Donde;
    json::Value Obj;

    static constexpr auto json_fields() {
        return std::tuple{json::field("ruta", &WPanel::Ruta),       json::field("archivo", &WPanel::Archivo),
                          json::field("modulo", &WPanel::Modulo),   json::field("cmd", &WPanel::Comando),
                          json::field("script", &WPanel::Script),   json::field("flag", &WPanel::Flags),
                          json::field("ip", &WPanel::Ip),           json::field("driver", &WPanel::Driver),
                          json::field("upsert", &WPanel::Upsert),   json::field("coleccion", &WPanel::Coleccion),
                          json::field("donde", &WPanel::Donde),     json::field("objeto", &WPanel::Obj)};
    }

    // Outbound request bridge (panel_puente.cpp).
    void SendRequestGet(http::ResponseWriter& w, http::Request& r);
    void SendRequestPost(http::ResponseWriter& w, http::Request& r);
    void SendRequestPostFoto(http::ResponseWriter& w, http::Request& r);
};

}  // namespace talora::api
