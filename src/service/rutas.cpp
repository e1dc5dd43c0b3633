#include "service/rutas.hpp"

#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/guardia.hpp"
#include "api/militar.hpp"
#include "api/panel.hpp"
#include "api/wusuario.hpp"
#include "system/ajustes.hpp"

namespace talora::service {

namespace {

enum class Guardia { ninguna, token, dinamica };

// Registers the rows of one group in order; the first failure is kept.
class Tabla {
public:
    explicit Tabla(http::Router& router) : router_(router) {}

    Tabla& operator()(const char* metodo, std::string ruta, http::Handler h, Guardia guardia = Guardia::ninguna) {
        if (error_) return *this;
        if (guardia == Guardia::token) h = api::ValidarToken(std::move(h));
        if (guardia == Guardia::dinamica) h = api::ValidarTokenDinamico(std::move(h));
        http::Route r;
        r.path = std::move(ruta);
        r.methods = {metodo};
        r.handler = std::move(h);
        error_ = router_.add(std::move(r));
        return *this;
    }

    Status error() const { return error_; }

private:
    http::Router& router_;
    Status error_;
};

// A handler bound to the group's one instance of its handler record.
template <class Registro>
http::Handler De(const std::shared_ptr<Registro>& registro, void (Registro::*metodo)(http::ResponseWriter&, http::Request&)) {
    return [registro, metodo](http::ResponseWriter& w, http::Request& r) { ((*registro).*metodo)(w, r); };
}

// Rows whose handlers are not built yet are listed as comments, in their place.

Status ModuloNomina(http::Router& router) {
    Tabla t(router);
    auto militar = std::make_shared<api::Militar>();
    t("GET", "/v1/api/nomina/directiva", De(militar, &api::Militar::ConsultarDirectiva));
    t("GET", "/v1/api/nomina/directiva/detalle/{id}", De(militar, &api::Militar::ConsultarDetalleDirectiva), Guardia::token);
    return t.error();
}

Status ModulosAPP(http::Router& router) {
    Tabla t(router);
    auto panel = std::make_shared<api::WPanel>();
    // 3  GET  /v1/api/lmodulos                      ListarModulos            token
    // 4  GET  /v1/api/larchivos/{id}                ListarArchivos           token
    // 5  GET  /v1/api/genqr/{id}/{ruta}             GenQr                    none
    // 6  GET  /v1/api/genqr-libre/{id}/{ruta}       GenQrLibre               none
    // 7  POST /v1/api/phtml                         ProcesarHTML             token
    // 8  POST /v1/api/gapihtml                      GenerarAPIHTML           token
    // 9  POST /v1/api/ccoleccion                    CrearColeccion           token
    // 10 POST /v1/api/pascensos                     CrearAscensos            token
    // 11 POST /v1/api/pingresos                     NuevoIngreso             token
    // 12 POST /v1/api/plotes                        ProcesoLote              token
    // 13 GET  /v1/api/lcoleccion/{id}               ListarColecciones        token
    // 14 GET  /v1/api/drivers                       Drivers                  token
    // 15 GET  /v1/api/conexiones                    WConexiones              token
    // 16 POST /v1/api/evaluarconexion               EvaluarConexion          token
    // 17 POST /v1/api/establecerconexion            EstablecerConexion       token
    // 18 POST /v1/api/evaluarpuente                 EvaluarPuenteURL         token
    // 19 POST /v1/api/conexiondinamica              ConexionDinamica         token
    // 20 POST /v1/api/condinamica                   ConexionDinamica         none
    t("GET", "/v1/api/sendrequestget/{url:.+}", De(panel, &api::WPanel::SendRequestGet), Guardia::token);
    t("POST", "/v1/api/sendrequestpost", De(panel, &api::WPanel::SendRequestPost), Guardia::token);
    t("POST", "/v1/api/sendrequestpost-img", De(panel, &api::WPanel::SendRequestPostFoto), Guardia::token);
    // 24 POST /v1/api/subirarchivos                 SubirArchivos            token
    // 25 POST /v1/api/subirarchivosdinamicos        SubirArchivos            dynamic
    // 26 GET  /v1/api/imgweb/{id}                   ObtenerImagenWeb         none
    // 27 GET  /v1/api/dws/{id}/{doc}                ObtenerArchivoLocal      token
    // 28 GET  /v1/api/dwsdinamico/{id}/{doc}        ObtenerArchivoLocal      dynamic
    // 29 GET  /v1/api/dwsimg/{id}/{doc}             ObtenerArchivoLocalImg   token
    // 30 GET  /v1/api/dwscdn/{id}/{doc}             ObtenerArchivoCdn        token
    // 31 GET  /v1/api/dwsother/{id}/{doc}           GetFileCdnOthers         token
    // 32 POST /v1/api/dwscdn                        GetFileCdn               token
    // 33 GET  /v1/api/dw/{id}/{doc}                 ObtenerArchivoLocal      none
    // 34 GET  /v1/api/imgslocal/{id}                ListarImagenLocal        none
    // 35 GET  /v1/api/imgslocalbase64/{id}          ListarImagenLocalBase64  none
    auto wusuario = std::make_shared<api::WUsuario>();
    t("POST", "/v1/api/velsa/api/web/loginWsx", De(wusuario, &api::WUsuario::LoginW));
    t("OPTIONS", "/v1/api/velsa/api/web/loginWsx", De(wusuario, &api::WUsuario::Opciones));
    t("POST", "/v1/api/velsa/api/web/cambiarclave", De(wusuario, &api::WUsuario::CambiarClave));
    t("OPTIONS", "/v1/api/velsa/api/web/cambiarclave", De(wusuario, &api::WUsuario::Opciones));
    return t.error();
}

Status ModulosWebDevel(http::Router& router) {
    Tabla t(router);
    auto panel = std::make_shared<api::WPanel>();
    auto datos = std::make_shared<api::API>();
    t("GET", "/devel/api/crud:{id}", De(datos, &api::API::Crud));
    t("POST", "/devel/api/crud:{id}", De(datos, &api::API::Crud));
    t("PUT", "/devel/api/crud:{id}", De(datos, &api::API::Crud));
    t("DELETE", "/devel/api/crud:{id}", De(datos, &api::API::Crud));
    t("OPTIONS", "/devel/api/crud:{id}", De(datos, &api::API::Crud));
    t("GET", "/devel/api/listar", De(datos, &api::API::Listar));
    t("POST", "/devel/api/accion:{id}", De(datos, &api::API::Crud));
    t("OPTIONS", "/devel/api/accion:{id}", De(datos, &api::API::Crud));
    // 63 POST    /devel/api/fnx                Fnx                  none
    // 64 GET     /devel/api/fnx:{id}           FnxGet               none
    // 65 POST    /devel/api/crontab            Crontab              none
    // 66 GET     /devel/api/crontab:{id}       CrontabGet           none
    // 67 POST    /devel/api/ccoleccion         CrearColeccion (WPanel)       none
    t("POST", "/devel/api/sendrequestpost-img", De(panel, &api::WPanel::SendRequestPostFoto));
    return t.error();
}

Status ModulosWeb(http::Router& router) {
    Tabla t(router);
    auto datos = std::make_shared<api::API>();
    t("GET", "/v1/xapi/crud:{id}", De(datos, &api::API::Crud));
    t("POST", "/v1/xapi/crud:{id}", De(datos, &api::API::Crud));
    t("GET", "/v1/api/crud:{id}", De(datos, &api::API::Crud), Guardia::token);
    t("POST", "/v1/api/crud:{id}", De(datos, &api::API::Crud), Guardia::token);
    t("PUT", "/v1/api/crud:{id}", De(datos, &api::API::Crud), Guardia::token);
    t("DELETE", "/v1/api/crud:{id}", De(datos, &api::API::Crud), Guardia::token);
    t("OPTIONS", "/v1/api/crud:{id}", De(datos, &api::API::Crud), Guardia::token);
    t("GET", "/v1/api/listar", De(datos, &api::API::Listar), Guardia::token);
    t("POST", "/v1/api/accion:{id}", De(datos, &api::API::Crud), Guardia::dinamica);
    t("OPTIONS", "/v1/api/accion:{id}", De(datos, &api::API::Crud), Guardia::dinamica);
    // 50 POST    /v1/api/mcoleccion:{id}       CrearColeccion (WPanel)  dynamic
    // 51 POST    /v1/api/fnx                   Fnx                  token
    // 52 GET     /v1/api/fnx:{id}              FnxGet               token
    // 53 POST    /v1/api/crontab               Crontab              token
    // 54 GET     /v1/api/crontab:{id}          CrontabGet           token
    if (auto err = t.error()) return err;
    if (system::Config().ServidorDesarrollo) return ModulosWebDevel(router);
    return std::nullopt;
}

Status ModulosSeguridad(http::Router& router) {
    Tabla t(router);
    auto wusuario = std::make_shared<api::WUsuario>();
    t("POST", "/v1/api/wusuario/crear", De(wusuario, &api::WUsuario::Crear), Guardia::token);
    t("OPTIONS", "/v1/api/wusuario/crear", De(wusuario, &api::WUsuario::Opciones));
    t("POST", "/v1/api/wusuario/login", De(wusuario, &api::WUsuario::Login));
    t("OPTIONS", "/v1/api/wusuario/login", De(wusuario, &api::WUsuario::Opciones));
    t("POST", "/v1/api/wusuario/loginV2", De(wusuario, &api::WUsuario::LoginV2));
    t("OPTIONS", "/v1/api/wusuario/loginV2", De(wusuario, &api::WUsuario::Opciones));
    t("POST", "/v1/api/wusuario/access", De(wusuario, &api::WUsuario::Access));
    t("OPTIONS", "/v1/api/wusuario/access", De(wusuario, &api::WUsuario::Opciones));
    t("GET", "/v1/api/wusuario/validar", De(wusuario, &api::WUsuario::Autorizado), Guardia::token);
    t("GET", "/v1/api/wusuario/listar", De(wusuario, &api::WUsuario::Listar), Guardia::token);
    t("POST", "/v1/api/wusuario/obtenerjwt", De(wusuario, &api::WUsuario::Crear), Guardia::token);
    t("PUT", "/v1/api/wusuario/cambiarclave", De(wusuario, &api::WUsuario::CambiarClave), Guardia::token);
    t("OPTIONS", "/v1/api/wusuario/cambiarclave", De(wusuario, &api::WUsuario::Opciones), Guardia::token);
    return t.error();
}

}  // namespace

Status Cargar(http::Router& principal) {
    for (auto grupo : {ModuloNomina, ModulosAPP, ModulosWeb, ModulosSeguridad, Principal})
        if (auto err = grupo(principal)) return err;
    return std::nullopt;
}

Status CargarWs(http::Router&) {
    // /ws       CreandoWS (WebSocketQuenlor)        token, any method
    // /ws/send  EnviarMensajeA (WebSocketQuenlor)   token, any method
    return std::nullopt;
}

}  // namespace talora::service
