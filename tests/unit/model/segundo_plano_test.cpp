/*
 * Tests the background runner from utils/segundo_plano.hpp. EnSegundoPlano must run work on a
 * thread other than the caller's, and a task that throws must not stop later tasks. Once all
 * kHilosSegundoPlano workers are held and kColaSegundoPlano tasks wait in the queue, a further
 * EnSegundoPlano returns false at once and EnSegundoPlanoSinPerder runs its task on the calling
 * thread. Esperar bounds every wait so that a broken runner fails the test rather than hanging it.
 */
#include "utils/segundo_plano.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace talora::utils {
namespace {

using namespace std::chrono_literals;

// Checks the condition up to 500 times, 10 ms apart (about 5 s), and returns quietly on timeout so
// that the caller's EXPECT reports the failure.
void Esperar(const std::function<bool()>& listo) {
    for (int i = 0; i < 500 && !listo(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(SegundoPlano, RunsTasksOffTheCallersThread) {
    std::promise<std::thread::id> hilo;
    auto futuro = hilo.get_future();
    ASSERT_TRUE(EnSegundoPlano([&] { hilo.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(futuro.wait_for(5s), std::future_status::ready);
    EXPECT_NE(futuro.get(), std::this_thread::get_id());
}

TEST(SegundoPlano, AThrowingTaskHarmsNoOther) {
    std::atomic<int> hechas{0};
    EnSegundoPlano([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 10; ++i) EnSegundoPlano([&] { ++hechas; });
    Esperar([&] { return hechas == 10; });
    EXPECT_EQ(hechas, 10);
}

TEST(SegundoPlano, AFullQueueDropsWithoutBlocking) {
    std::promise<void> soltar;
    std::shared_future<void> suelta = soltar.get_future().share();
    std::atomic<int> corriendo{0};
    // Each worker takes a task that blocks on the shared future, so no queued task can start until
    // soltar is set.
    for (std::size_t i = 0; i < kHilosSegundoPlano; ++i)
        ASSERT_TRUE(EnSegundoPlano([&, suelta] { ++corriendo; suelta.wait(); }));
    Esperar([&] { return corriendo == static_cast<int>(kHilosSegundoPlano); });
    // With every worker held, these tasks fill the queue exactly to its capacity.
    for (std::size_t i = 0; i < kColaSegundoPlano; ++i) ASSERT_TRUE(EnSegundoPlano([] {}));
    // Returns at once (the workers are all held): the task is dropped.
    EXPECT_FALSE(EnSegundoPlano([] {}));
    // Unless it must not be lost: then it runs here.
    std::thread::id donde;
    EnSegundoPlanoSinPerder([&] { donde = std::this_thread::get_id(); });
    EXPECT_EQ(donde, std::this_thread::get_id());
    // Releasing the held workers lets them drain the queue, after which a new submission must be
    // accepted again.
    soltar.set_value();
    Esperar([] { return PendientesSegundoPlano() == 0; });
    EXPECT_EQ(PendientesSegundoPlano(), 0u);
    EXPECT_TRUE(EnSegundoPlano([] {}));
}

}  // namespace
}  // namespace talora::utils
