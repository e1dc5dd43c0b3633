#include "model/sql_gen.hpp"

#include "system/log.hpp"
#include "utils/cifrado.hpp"
#include "waf/injection.hpp"

namespace talora::model {

std::string SQLGen::ValidarEntrada(std::string_view tipo, std::string_view valor) const {
    if (tipo == "int") {
        if (valor.empty()) return "0";
        return EsNumero(valor) ? std::string(valor) : Citar(valor, dialecto);
    }
    if (tipo == "date" || tipo == "string") return Citar(valor, dialecto);
    if (tipo == "orcdt") {
        std::string out = "TO_DATE('";
        AgregarEscapado(out, valor, '\'', dialecto);
        out += "', 'MM/DD/YYYY HH24:MI:SS')";
        return out;
    }
    if (tipo == "cencrypt") return Citar(utils::GCodeEncrypt(valor), dialecto);
    if (tipo == "string_sqli") {
        if (auto err = waf::Detect{}.Injection(valor, waf::SQLiPatterns())) {
            system::LogSistema().Println("SQLi " + err->message, valor);
            return "'ERROR_SQLI'";
        }
        return Citar(valor, dialecto);
    }
    return EsNumero(valor) ? std::string(valor) : Citar(valor, dialecto);
}

}  // namespace talora::model
