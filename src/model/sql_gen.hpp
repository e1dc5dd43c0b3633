#pragma once
// The DML generator of definitions that receive `valores`: their `query`
// holds "$exec" where the column list of an INSERT, the assignments of an
// UPDATE or the conditions of a DELETE go, and their `entradas` text lists,
// group by group, which column takes which client value under which rule.
//
//   SQLGen gen(dialecto);
//   auto [sentencia, error] = gen.Ejecutar(definicion);
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/api_core.hpp"
#include "model/literales.hpp"
#include "platform/error.hpp"

namespace talora::model {

// The generator's working state.
struct Dml {
    std::string Nombre;  // the group looked for: "$values", "$set" or "$where"
    std::string Accion;
    json::Value Campos;
    std::vector<Entradas> LstEntradas;   // the groups of the definition
    std::vector<model::Entrada> Entrada;  // the inputs of the group found last
    json::Value Salidas;
    json::Value Valores;
};

struct SQLGen {
    explicit SQLGen(Dialecto d = Dialecto::postgres) : dialecto(d) {}

    Dialecto dialecto;  // of the definition's connection
    model::Dml Dml;
    json::Value valores = json::Value::object();  // the client's values

    // The finished statement by the definition's `metodo` ("INSERTAR",
    // "ACTUALIZAR", "ElIMINAR"; anything else gives the empty statement),
    // and the error of reading its `entradas`. Unreadable values are
    // reported on the console and leave every input empty.
    std::pair<std::string, Status> Ejecutar(const ApiCore& definicion);

    std::string Insertar(std::string_view query);
    std::string Actualizar(std::string_view query);
    std::string Eliminar(std::string_view query);

    // The text form of one value: integers in decimal, other numbers with
    // two decimals, texts and lists with blanks cut at both ends, anything
    // else empty.
    static std::string EvaluarDato(const json::Value& dato);

    // The text written into the statement for one value under its input's
    // `tipo` (compared exactly): "int", "date", "orcdt", "string",
    // "cencrypt", "string_sqli", or any other name.
    std::string ValidarEntrada(std::string_view tipo, std::string_view valor) const;

private:
    // Makes the last group named `nombre` the current one; none keeps the
    // current one.
    void Buscar(std::string_view nombre);
    // "campo=valor" of each current input, joined by `separador`.
    std::string Pares(std::string_view separador) const;
    std::string Escrita(const model::Entrada& entrada) const;
};

}  // namespace talora::model
