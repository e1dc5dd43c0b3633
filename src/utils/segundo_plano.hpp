#pragma once
// The executor of fire-and-forget work (sensor and journal records, cache
// stores, row copies, background reads...): a few threads of its own, apart
// from the request workers, and a bounded queue. Submitting never blocks and
// never runs the work on the caller's thread. When the queue is full the
// task is dropped and one red console line says so (once per overload, not
// once per task): under overload the answers come first, and these records
// are the part that may be lost.
#include <cstddef>
#include <functional>

namespace talora::utils {

inline constexpr std::size_t kHilosSegundoPlano = 4;
inline constexpr std::size_t kColaSegundoPlano = 10000;

// Queues the task; false when it was dropped because the queue is full. A
// task that throws is ended there and does not affect the others.
bool EnSegundoPlano(std::move_only_function<void()> tarea);

// The same, but a task the full queue would drop runs on the caller's thread
// instead: for the few writes whose loss would lose data.
void EnSegundoPlanoSinPerder(std::move_only_function<void()> tarea);

// Tasks waiting or running right now.
std::size_t PendientesSegundoPlano();

}  // namespace talora::utils
