#include "platform/http/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

namespace talora::http {

namespace {

std::mutex config_mutex;
RuntimeOptions config;
bool started = false;

}  // namespace

Status configure_runtime(const RuntimeOptions& options) {
    std::lock_guard lock(config_mutex);
    if (started) return Error{"the HTTP runtime is already running"};
    config = options;
    return std::nullopt;
}

namespace detail {

Runtime& Runtime::get() {
    // Never destroyed: threads may still be serving while the process exits.
    static Runtime* runtime = [] {
        std::lock_guard lock(config_mutex);
        started = true;
        return new Runtime(config);
    }();
    return *runtime;
}

Runtime::Runtime(const RuntimeOptions& options) {
    const unsigned io_count = options.io_threads ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());
    const unsigned worker_count = std::max(1u, options.workers);
    for (unsigned i = 0; i < io_count; ++i) {
        // One thread per context: the hint spares the context's inner locking.
        auto& io = *contexts_.emplace_back(std::make_unique<boost::asio::io_context>(1));
        io_threads_.emplace_back([&io] {
            auto guard = boost::asio::make_work_guard(io);
            while (true) {
                try {
                    io.run();
                    return;
                } catch (...) {
                    // A completion handler threw; the others go on being served.
                }
            }
        });
    }
    for (unsigned i = 0; i < worker_count; ++i) workers_.emplace_back([this] { work(); });
}

boost::asio::io_context& Runtime::next_io() noexcept {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Runtime::submit(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void Runtime::work() {
    while (true) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // Jobs report their own failures; one that throws must not end the worker.
        }
    }
}

}  // namespace detail

}  // namespace talora::http
