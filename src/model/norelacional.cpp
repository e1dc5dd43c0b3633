// Document-store operations. Not part of this build yet: such runs, and
// direct inserts, are refused like a run without a connection.
#include "model/core.hpp"

namespace talora::model {

Respuesta Core::CrearNOSQL(const std::string&, std::string_view, const db::MongoDatabase&, const std::string&) {
    return Rechazo({});
}

Respuesta Core::SearchField(const std::string&, std::string_view, const db::MongoDatabase&, const std::string&) {
    return Rechazo({});
}

Respuesta Core::InsertNOSQL(const std::string&, const json::Value&) { return Rechazo({}); }

}  // namespace talora::model
