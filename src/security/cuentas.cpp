// The account operations of Usuario and WUsuario on the system database.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/bson.hpp"
#include "platform/db/mongo.hpp"
#include "platform/db/record_bson.hpp"
#include "security/usuario.hpp"
#include "security/wusuario.hpp"
#include "system/log.hpp"
#include "system/registro.hpp"
#include "utils/cifrado.hpp"
#include "utils/consola.hpp"

namespace talora::security {

namespace {

constexpr std::string_view ColeccionUsuario = "usuario";
constexpr std::string_view ColeccionWUsuario = "wusuario";

// What a lookup gets when nothing matches; callers treat any error as a missing account.
constexpr std::string_view SinDocumentos = "mongo: no documents in result";

// {clave: <digest>} and the like: values always go in as strings, so no
// login text can turn into a query operator.
Result<db::Bson> Filtro(std::initializer_list<std::pair<std::string_view, std::string_view>> campos) {
    db::BsonBuilder b;
    for (const auto& [clave, valor] : campos) b.append_string(clave, valor);
    return b.finish();
}

Result<db::Bson> Fuera(std::initializer_list<std::string_view> campos) {
    db::BsonBuilder b;
    for (std::string_view campo : campos) b.append_int32(campo, 0);
    return b.finish();
}

// Empties `registro`, then fills it from the first document matching
// `filtro`, the members of `fuera` left out.
template <class R>
Status Buscar(R& registro, std::string_view coleccion, const Result<db::Bson>& filtro,
              std::initializer_list<std::string_view> fuera) {
    registro = R{};
    auto base = system::BaseDeSistemaConectada();
    if (!base) return base.error();
    if (!filtro) return filtro.error();
    db::FindOptions opciones;
    auto proyeccion = Fuera(fuera);
    if (!proyeccion) return proyeccion.error();
    opciones.projection = std::move(*proyeccion);
    auto documento = base->find_one(coleccion, *filtro, opciones);
    if (!documento) return documento.error();
    if (!*documento) return Error{std::string(SinDocumentos)};
    return db::from_document(**documento, registro);
}

// The lookups of Usuario log their failure with the login they looked for.
Status Registrar(Status error, std::string_view login) {
    if (error) system::LogSistema().Println(error->message + " Formato JSON Token (" + std::string(login) + ")");
    return error;
}

}  // namespace

Status Usuario::Salvar() {
    Clave = utils::GenerarHash256(Clave);
    FechaCreacion = json::Time::now();
    utils::Println("Creando Usuario");
    auto base = system::BaseDeSistemaConectada();
    if (!base) return base.error();
    auto documento = db::to_document(*this);
    if (!documento) return documento.error();
    if (auto insertado = base->insert_one(ColeccionUsuario, *documento); !insertado) return insertado.error();
    return std::nullopt;
}

Status Usuario::Validar(std::string_view login, std::string_view clave) {
    return Registrar(Buscar(*this, ColeccionUsuario, Filtro({{"login", login}, {"clave", clave}}), {"clave"}), login);
}

Status Usuario::ValidarSinClave(std::string_view login) {
    return Registrar(Buscar(*this, ColeccionUsuario, Filtro({{"login", login}}),
                            {"clave", "firmadigital", "Aplicacion.Rol", "token"}),
                     login);
}

Status Usuario::ValidarV2(std::string_view login, std::string_view clave) {
    return Registrar(Buscar(*this, ColeccionUsuario, Filtro({{"login", login}, {"clave", clave}}),
                            {"clave", "firmadigital", "Aplicacion.Rol", "token"}),
                     login);
}

Status Usuario::CambiarClave(std::string_view login, std::string_view clave, std::string_view nueva) {
    auto base = system::BaseDeSistemaConectada();
    if (!base) return base.error();
    auto filtro = Filtro({{"login", login}, {"clave", utils::GenerarHash256(clave)}});
    if (!filtro) return filtro.error();
    auto campos = Filtro({{"clave", utils::GenerarHash256(nueva)}});
    if (!campos) return campos.error();
    if (auto r = base->update_one(ColeccionUsuario, *filtro, db::set_update(*campos), false); !r) return r.error();
    return std::nullopt;
}

std::pair<std::string, Status> Usuario::Listar() {
    auto base = system::BaseDeSistemaConectada();
    if (!base) return {"null", base.error()};
    auto documentos = base->find(ColeccionUsuario, db::Bson());
    if (!documentos) return {"null", documentos.error()};
    if (documentos->empty()) return {"null", std::nullopt};
    std::vector<Usuario> lista(documentos->size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
        // A member of the wrong type leaves only that field empty; the account is still listed.
        [[maybe_unused]] auto error = db::from_document((*documentos)[i], lista[i]);
        lista[i].Clave.clear();
    }
    return {json::encode(lista), std::nullopt};
}

Status WUsuario::WValidar(std::string_view cedula, std::string_view clave) {
    // `rol` is not where the role is stored (`roles`), so the role comes back.
    Status error = Buscar(*this, ColeccionWUsuario, Filtro({{"cedula", cedula}, {"clave", clave}}),
                          {"clave", "firmadigital", "rol", "token"});
    if (error) utils::Println("Error: WValidar usuario # ", error->message);
    return error;
}

}  // namespace talora::security
