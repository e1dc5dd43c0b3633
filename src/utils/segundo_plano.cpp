/*
 * One lazily built executor serves every caller: a fixed pool of threads takes tasks from a deque
 * guarded by one mutex and woken by a condition variable, while submission only appends and
 * notifies. The saturado_ flag makes the console warning fire once per run of rejections, and
 * ocupados_ counts tasks taken but not finished, so the pending count covers both.
 */
#include "utils/segundo_plano.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/consola.hpp"

namespace talora::utils {

namespace {

class Ejecutor {
public:
    Ejecutor() {
        hilos_.reserve(kHilosSegundoPlano);
        for (std::size_t i = 0; i < kHilosSegundoPlano; ++i) hilos_.emplace_back([this] { Trabajar(); });
    }

    // At process exit: what is still queued is dropped, running tasks finish.
    ~Ejecutor() {
        {
            std::lock_guard lock(mu_);
            fin_ = true;
            cola_.clear();
        }
        hay_trabajo_.notify_all();
        for (auto& h : hilos_) h.join();
    }

    // Takes the task only when it is accepted.
    bool Encolar(std::move_only_function<void()>& tarea) {
        bool aceptada = false;
        bool avisar = false;
        {
            std::lock_guard lock(mu_);
            aceptada = cola_.size() < kColaSegundoPlano;
            if (aceptada) cola_.push_back(std::move(tarea));
            // Warns only on the change from accepting to rejecting; any later acceptance clears
            // saturado_, so the next overload warns again.
            avisar = !aceptada && !saturado_;
            saturado_ = !aceptada;
        }
        if (avisar) PrintColor(ColorRojo, "Cola de tareas en segundo plano llena: se descartan tareas");
        if (aceptada) hay_trabajo_.notify_one();
        return aceptada;
    }

    std::size_t Pendientes() {
        std::lock_guard lock(mu_);
        return cola_.size() + ocupados_;
    }

private:
    void Trabajar() {
        for (;;) {
            std::move_only_function<void()> tarea;
            {
                std::unique_lock lock(mu_);
                hay_trabajo_.wait(lock, [this] { return fin_ || !cola_.empty(); });
                // fin_ is checked first, so threads leave as soon as shutdown starts.
                if (fin_) return;
                tarea = std::move(cola_.front());
                cola_.pop_front();
                ++ocupados_;
            }
            try {
                tarea();
            } catch (...) {
                // Background work must never take the process down.
            }
            // The lock is taken again only after the task ran, so the task itself never holds mu_.
            std::lock_guard lock(mu_);
            --ocupados_;
        }
    }

    std::mutex mu_;
    std::condition_variable hay_trabajo_;
    std::deque<std::move_only_function<void()>> cola_;
    std::size_t ocupados_ = 0;
    bool saturado_ = false;
    bool fin_ = false;
    std::vector<std::thread> hilos_;
};

Ejecutor& Global() {
    // A function-local static: built on the first submission, destroyed at process exit, where its
    // destructor joins the threads.
    static Ejecutor ejecutor;
    return ejecutor;
}

}  // namespace

bool EnSegundoPlano(std::move_only_function<void()> tarea) { return Global().Encolar(tarea); }

void EnSegundoPlanoSinPerder(std::move_only_function<void()> tarea) {
    // Encolar moves out of `tarea` only when it accepts, so after a rejection the task is still
    // here to run.
    if (Global().Encolar(tarea)) return;
    try {
        tarea();
    } catch (...) {
        // As on the executor's own threads.
    }
}

std::size_t PendientesSegundoPlano() { return Global().Pendientes(); }

}  // namespace talora::utils
