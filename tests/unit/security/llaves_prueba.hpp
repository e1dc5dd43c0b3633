#pragma once
// A 4096-bit pair takes about a second to generate: each test binary makes
// the process's pair and one stranger's pair once, on first use.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json/base64.hpp"
#include "security/llaves.hpp"

inline const talora::security::ParDeLlaves& LlavesDelServidor() {
    static const bool generadas = !talora::security::GenerarLlaves().has_value();
    EXPECT_TRUE(generadas);
    return talora::security::Llaves();
}

// Another process's pair, as after a restart.
inline const talora::security::ParDeLlaves& LlavesAjenas() {
    static const talora::security::ParDeLlaves par = talora::security::ParDeLlaves::Generar().value();
    return par;
}

// The JSON text of one part of a compact token.
inline std::string ParteDecodificada(std::string_view token, int indice) {
    size_t inicio = 0;
    for (int i = 0; i < indice; ++i) inicio = token.find('.', inicio) + 1;
    const size_t fin = token.find('.', inicio);
    return talora::json::base64url_decode(token.substr(inicio, fin - inicio)).value_or("<base64url invalido>");
}
