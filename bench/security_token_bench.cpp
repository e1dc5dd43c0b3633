// What a guarded request pays for its token, and what a login pays to issue one.
// Build: link with talora_security and benchmark::benchmark_main.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "security/jwt.hpp"
#include "security/verificacion.hpp"

namespace sec = talora::security;
using namespace std::chrono_literals;

namespace {

// A user shaped like a typical login, with three applications of four menu entries each, so the
// token payload has a realistic size.
sec::Usuario UsuarioTipico() {
    sec::Usuario u;
    u.ID = "64f0c2";
    u.Cedula = "V-12345678";
    u.Nombre = "Ana Perez";
    u.Login = "aperez";
    u.Sistema = "nomina";
    u.FechaCreacion = talora::json::Time::now();
    for (int i = 0; i < 3; ++i) {
        auto& app = u.Aplicacion.emplace_back();
        app.Nombre = "app";
        app.Rol.Menu.resize(4);
    }
    return u;
}

const std::string& TokenTipico() {
    // Keys and token are made once, on first use. When GenerarLlaves returns a truthy value the
    // token is empty, and the verify benchmarks then time that token.
    static const std::string token = [] {
        if (sec::GenerarLlaves()) return std::string();
        return sec::GenerarJWT(8h, UsuarioTipico());
    }();
    return token;
}

void VerificarTokenDeUsuario(benchmark::State& state) {
    const std::string& token = TokenTipico();
    // DoNotOptimize keeps each result live, so the verification is not elided.
    for (auto _ : state) benchmark::DoNotOptimize(sec::VerificarToken(token, sec::ModoDeToken::Usuario));
}
BENCHMARK(VerificarTokenDeUsuario);

void VerificarTokenDinamico(benchmark::State& state) {
    // The same token as the user benchmark, so only the mode differs between the two timings.
    const std::string& token = TokenTipico();
    for (auto _ : state) benchmark::DoNotOptimize(sec::VerificarToken(token, sec::ModoDeToken::Dinamico));
}
BENCHMARK(VerificarTokenDinamico);

// The malformed answer must stay cheap: no RSA work.
void RechazarMalformado(benchmark::State& state) {
    // Two dot-separated parts instead of three.
    const std::string token = "abc.def";
    for (auto _ : state) benchmark::DoNotOptimize(sec::VerificarToken(token, sec::ModoDeToken::Usuario));
}
BENCHMARK(RechazarMalformado);

void Emitir(benchmark::State& state) {
    // Called only so keys exist before the loop, which keeps key generation out of the issuing
    // time.
    TokenTipico();
    const sec::Usuario u = UsuarioTipico();
    for (auto _ : state) benchmark::DoNotOptimize(sec::GenerarJWT(8h, u));
}
BENCHMARK(Emitir);

}  // namespace
