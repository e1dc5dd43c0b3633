#pragma once
// The threads every listener of the process shares: the I/O threads that run
// the sockets, and the worker pool that runs the handlers (which block on
// databases, so they never run on an I/O thread). Each I/O thread runs an
// I/O context of its own and each connection stays on one of them, so a
// connection's work is serialised without strands or locks.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/error.hpp"

namespace talora::http {

struct RuntimeOptions {
    unsigned io_threads = 0;  // 0: one per processor core
    // Handlers running at once. Generous, because some wait for long (a hub
    // hand-off, a compiler run, a slow remote host); further requests wait
    // in line.
    unsigned workers = 64;
};

// Sets the sizes before the first listener starts; an error afterwards.
Status configure_runtime(const RuntimeOptions& options);

namespace detail {

class Runtime {
public:
    // Started on first use; lives as long as the process.
    static Runtime& get();

    // The I/O context for a new connection or acceptor, taken in turn.
    boost::asio::io_context& next_io() noexcept;
    void submit(std::move_only_function<void()> job);

private:
    explicit Runtime(const RuntimeOptions& options);
    void work();

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> io_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::vector<std::thread> workers_;
};

}  // namespace detail

}  // namespace talora::http
