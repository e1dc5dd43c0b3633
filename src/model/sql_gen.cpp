/*
 * Builds one INSERT, UPDATE or DELETE statement from a definition. Ejecutar parses the client's
 * values into `valores` and the input groups into Dml.LstEntradas, then calls the builder that
 * `metodo` selects. Each builder picks groups with Buscar, which leaves the chosen inputs in
 * Dml.Entrada, so Buscar must run before Pares or the insert loop read them. Each input becomes
 * text through Escrita: its alias is looked up in `valores`, rendered by EvaluarDato and shaped by
 * ValidarEntrada according to the input's type. The finished clause replaces every "$exec" in the
 * definition's query.
 */
#include "model/sql_gen.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "model/texto.hpp"
#include "system/log.hpp"
#include "utils/cifrado.hpp"
#include "utils/consola.hpp"
#include "waf/injection.hpp"

namespace talora::model {

namespace {

// A floating number the way a general text form writes it: the shortest
// digits that read back the same, in exponent form when the exponent is
// below -4 or at least 6 (1e+06, 1.5e-05, 123456.5).
void AgregarFlotante(std::string& out, double v) {
    // 40 bytes hold the shortest scientific form of any finite double: up to 17 digits plus sign,
    // point and exponent.
    char buf[40];
    const auto fin = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const std::string_view sci(buf, static_cast<std::size_t>(fin - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantisa = sci.substr(0, e);
    if (mantisa.front() == '-') {
        out.push_back('-');
        mantisa.remove_prefix(1);
    }
    // Example 123456.5: the scientific text is "1.234565e+05", so digitos is "1234565" and the
    // exponent read below is 5.
    std::string digitos;
    for (char c : mantisa)
        if (c != '.') digitos.push_back(c);
    int exp = 0;
    // from_chars rejects a leading '+', so the read starts after "e+", but after only "e" when a
    // '-' follows; "e-05" reads as -5.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    // 1e6 lands here as "1e+06": a single digit takes no point, and the exponent is padded to two
    // digits.
    if (exp < -4 || exp >= 6) {
        out.push_back(digitos[0]);
        if (digitos.size() > 1) {
            out.push_back('.');
            out.append(digitos, 1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        const int a = std::abs(exp);
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
        return;
    }
    const int punto = exp + 1;  // digits before the decimal point
    // Example 0.00012: exponent -4, punto -3, written as "0.", three zeros, then "12".
    if (punto <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-punto), '0');
        out += digitos;
    } else if (static_cast<std::size_t>(punto) >= digitos.size()) {
        out += digitos;
        out.append(static_cast<std::size_t>(punto) - digitos.size(), '0');
    } else {
        // Example 123456.5: punto 6 splits "1234565" into "123456" and "5".
        out.append(digitos, 0, static_cast<std::size_t>(punto));
        out.push_back('.');
        out.append(digitos, static_cast<std::size_t>(punto));
    }
}

// The general text form of a value: lists as "[a b]", objects as
// "map[k:v]" (keys in byte order), null as "<nil>".
void AgregarGeneral(std::string& out, const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::string: out += v.get_ref<const std::string&>(); return;
        case json::Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case json::Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case json::Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        // Floats inside a list keep this general form, so [2.5] renders "[2.5]", while EvaluarDato
        // writes a lone 2.5 as "2.50".
        case json::Value::value_t::number_float: AgregarFlotante(out, v.get<double>()); return;
        // Nesting recurses, so [1,[2,{"a":3}]] renders as "[1 [2 map[a:3]]]".
        case json::Value::value_t::array: {
            out.push_back('[');
            bool primero = true;
            for (const auto& e : v) {
                if (!primero) out.push_back(' ');
                primero = false;
                AgregarGeneral(out, e);
            }
            out.push_back(']');
            return;
        }
        case json::Value::value_t::object: {
            out += "map[";
            bool primero = true;
            for (const auto& [k, e] : v.items()) {
                if (!primero) out.push_back(' ');
                primero = false;
                out += k;
                out.push_back(':');
                AgregarGeneral(out, e);
            }
            out.push_back(']');
            return;
        }
        default: out += "<nil>"; return;
    }
}

}  // namespace

std::pair<std::string, Status> SQLGen::Ejecutar(const ApiCore& definicion) {
    // The values travel as a text holding a JSON object; anything else leaves
    // every input empty and the statement is still built.
    if (definicion.Valores.is_string()) {
        auto leidos = json::parse_ordered(definicion.Valores.get_ref<const std::string&>());
        // A parse failure, or JSON that is neither an object nor null, is only reported; a null is
        // ignored. In every case except an object, `valores` keeps its previous content.
        if (!leidos) utils::Error(leidos.error());
        else if (leidos->is_object()) valores = json::to_generic(*leidos);
        else if (!leidos->is_null())
            utils::Error(Error{std::string("json: cannot unmarshal ") + json::kind_name(*leidos) + " into the values"});
    } else {
        // These console errors are not returned: the Status handed back carries only the outcome
        // of reading `entradas`.
        utils::Error(Error{"valores: se esperaba un texto con un objeto JSON"});
    }

    Status error;
    // The statement is still built after a failed decode, from whatever Dml.LstEntradas then
    // holds.
    if (definicion.Entradas.is_string()) error = json::decode(definicion.Entradas.get_ref<const std::string&>(), Dml.LstEntradas);
    else error = Error{"entradas: se esperaba un texto con la lista de grupos"};
    if (error) utils::Error(error);

    const std::string& metodo = definicion.Metodo;
    // Matching is exact: only "ElIMINAR", with its lower-case l, selects a delete.
    std::string sentencia = metodo == "ElIMINAR"     ? Eliminar(definicion.Query)
                            : metodo == "INSERTAR"   ? Insertar(definicion.Query)
                            : metodo == "ACTUALIZAR" ? Actualizar(definicion.Query)
                                                     : std::string();
    return {std::move(sentencia), std::move(error)};
}

void SQLGen::Buscar(std::string_view nombre) {
    Dml.Nombre = nombre;
    // Every group is checked, so the last one with a matching name wins; Nombre is set even when
    // nothing matches.
    for (const auto& grupo : Dml.LstEntradas)
        if (grupo.Dml == nombre) Dml.Entrada = grupo.Lista;
}

std::string SQLGen::Escrita(const model::Entrada& entrada) const {
    const auto it = valores.find(entrada.Alias);
    // A missing alias is rendered as the empty text, so an "int" input writes 0.
    return ValidarEntrada(entrada.Tipo, it == valores.end() ? std::string() : EvaluarDato(*it));
}

std::string SQLGen::Pares(std::string_view separador) const {
    std::string out;
    for (const auto& entrada : Dml.Entrada) {
        // Example: input a (int, value 5) and input b (int, missing) joined by "," give "a=5,b=0".
        if (!out.empty()) out += separador;
        out += entrada.Campo;
        out.push_back('=');
        out += Escrita(entrada);
    }
    return out;
}

std::string SQLGen::Insertar(std::string_view query) {
    Buscar("$values");
    std::string columnas, valores_escritos;
    // Columns and values take their commas at the same steps, so the nth column pairs with the nth
    // value.
    for (std::size_t i = 0; i < Dml.Entrada.size(); ++i) {
        const auto& entrada = Dml.Entrada[i];
        if (i > 0) {
            columnas.push_back(',');
            valores_escritos.push_back(',');
        }
        columnas += entrada.Campo;
        valores_escritos += Escrita(entrada);
    }
    // Example: "INSERT INTO t $exec" with columns a,b becomes "INSERT INTO t (a,b) VALUES ( 5,0
    // )"; with no current inputs it becomes "() VALUES (  )".
    return ReemplazarTodo(query, "$exec", "(" + columnas + ") VALUES ( " + valores_escritos + " )");
}

std::string SQLGen::Actualizar(std::string_view query) {
    Buscar("$set");
    std::string clausula = " SET " + Pares(",");
    // Without a "$where" group the "$set" inputs stay current and become the
    // conditions: an UPDATE never loses its WHERE clause to a missing group.
    Buscar("$where");
    if (!Dml.Entrada.empty()) clausula += " WHERE " + Pares(" AND ");
    return ReemplazarTodo(query, "$exec", clausula);
}

std::string SQLGen::Eliminar(std::string_view query) {
    Buscar("$where");
    // Printed to the console on every delete, before the conditions are built.
    utils::Println("Cantidad de elementos del where ", Dml.Entrada.size());
    const std::string condiciones = Pares(" AND ");
    // With no current inputs, $exec is replaced by nothing and no WHERE clause is written.
    return ReemplazarTodo(query, "$exec", Dml.Entrada.empty() ? std::string() : " WHERE " + condiciones);
}

std::string SQLGen::EvaluarDato(const json::Value& dato) {
    switch (dato.type()) {
        case json::Value::value_t::number_integer: return std::to_string(dato.get<std::int64_t>());
        case json::Value::value_t::number_unsigned: return std::to_string(dato.get<std::uint64_t>());
        case json::Value::value_t::number_float: {
            char buf[400];
            // Fixed form with two decimals rounds: 3.14159 gives "3.14", 2.0 gives "2.00". 400
            // bytes fit the longest fixed form of any finite double.
            const auto fin = std::to_chars(buf, buf + sizeof buf, dato.get<double>(), std::chars_format::fixed, 2).ptr;
            return std::string(buf, fin);
        }
        // Only the outer blanks are cut: "  a b " becomes "a b".
        case json::Value::value_t::string: return std::string(Recortado(dato.get_ref<const std::string&>()));
        case json::Value::value_t::array: {
            std::string out;
            AgregarGeneral(out, dato);
            return std::string(Recortado(out));
        }
        // Booleans, objects and null give the empty text.
        default: return {};
    }
}

std::string SQLGen::ValidarEntrada(std::string_view tipo, std::string_view valor) const {
    if (tipo == "int") {
        // An empty value writes 0; a non-numeric text is passed to Citar rather than written bare.
        if (valor.empty()) return "0";
        return EsNumero(valor) ? std::string(valor) : Citar(valor, dialecto);
    }
    if (tipo == "date" || tipo == "string") return Citar(valor, dialecto);
    if (tipo == "orcdt") {
        std::string out = "TO_DATE('";
        // The value is escaped for single quotes under the dialect, then wrapped in TO_DATE with a
        // fixed month/day/year 24-hour format.
        AgregarEscapado(out, valor, '\'', dialecto);
        out += "', 'MM/DD/YYYY HH24:MI:SS')";
        return out;
    }
    // The encrypted text, not the client's value, is what gets quoted.
    if (tipo == "cencrypt") return Citar(utils::GCodeEncrypt(valor), dialecto);
    if (tipo == "string_sqli") {
        // When a pattern matches, the statement gets the quoted literal ERROR_SQLI in place of the
        // value, and the value goes to the system log.
        if (auto err = waf::Detect{}.Injection(valor, waf::SQLiPatterns())) {
            system::LogSistema().Println("SQLi " + err->message, valor);
            return "'ERROR_SQLI'";
        }
        return Citar(valor, dialecto);
    }
    // Any other type name, including the empty one or a known name in different case, is written
    // bare when EsNumero accepts the value and quoted otherwise.
    return EsNumero(valor) ? std::string(valor) : Citar(valor, dialecto);
}

}  // namespace talora::model
