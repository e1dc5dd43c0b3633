/*
 * Runs an in-process timer. entries_ holds each parsed schedule, its job and its next firing time,
 * all guarded by mutex_. add() sets next and bumps changes_, so the timing thread in run()
 * recomputes its wait. run() sleeps until the earliest next, then hands each due job to launch(),
 * which starts a detached thread per firing and counts it in running_jobs_. stop() clears
 * running_, joins the timing thread, then waits on finished_ until every launched job has ended.
 */
#include "platform/cron/scheduler.hpp"

#include <fmt/format.h>

#include <exception>

namespace talora::cron {

Scheduler::~Scheduler() { stop(); }

Result<EntryId> Scheduler::add(std::string_view timing, std::function<void()> job) {
    auto schedule = Schedule::parse(timing);
    if (!schedule) return std::unexpected(schedule.error());
    std::lock_guard lock(mutex_);
    // Ids count up from 1.
    const EntryId id = ++last_id_;
    const auto next = schedule->next(Clock::now());
    entries_.push_back(Entry{id, std::move(*schedule),
                             std::make_shared<const std::function<void()>>(std::move(job)), next});
    ++changes_;
    wake_.notify_one();
    return id;
}

void Scheduler::start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    // Jobs added before the start count from now.
    const auto now = Clock::now();
    for (auto& e : entries_) e.next = e.schedule.next(now);
    thread_ = std::thread([this] { run(); });
}

void Scheduler::stop() {
    std::unique_lock lock(mutex_);
    if (running_) {
        running_ = false;
        wake_.notify_one();
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    finished_.wait(lock, [this] { return running_jobs_ == 0; });
}

void Scheduler::run() {
    std::unique_lock lock(mutex_);
    while (running_) {
        std::optional<TimePoint> earliest;
        for (const auto& e : entries_) {
            if (e.next && (!earliest || *e.next < *earliest)) earliest = e.next;
        }
        const unsigned seen = changes_;
        auto woken = [&] { return !running_ || changes_ != seen; };
        if (!earliest) {
            wake_.wait(lock, woken);
            continue;
        }
        // True means a change or a stop, so the earliest time is recomputed; false means that time
        // has come.
        if (wake_.wait_until(lock, *earliest, woken)) continue;

        const auto now = Clock::now();
        for (auto& e : entries_) {
            if (!e.next || *e.next > now) continue;
            launch(e.job);
            // next counts from now, not from the due time; entries whose next is empty are skipped
            // from then on.
            e.next = e.schedule.next(now);
        }
    }
}

// Called with the mutex held.
void Scheduler::launch(std::shared_ptr<const std::function<void()>> job) {
    try {
        std::thread([this, job = std::move(job)] {
            try {
                (*job)();
            } catch (const std::exception& ex) {
                fmt::print(stderr, "cron: job failed: {}\n", ex.what());
            } catch (...) {
                fmt::print(stderr, "cron: job failed\n");
            }
            std::lock_guard lock(mutex_);
            if (--running_jobs_ == 0) finished_.notify_all();
        }).detach();
        // The new thread's decrement needs mutex_, which the caller holds, so this increment
        // always comes first. If thread creation throws, nothing is counted.
        ++running_jobs_;
    } catch (const std::system_error& ex) {
        fmt::print(stderr, "cron: cannot start a job thread: {}\n", ex.what());
    }
}

Scheduler& process_scheduler() {
    // Never destroyed: jobs may still be running when the process ends.
    static auto* scheduler = new Scheduler();
    return *scheduler;
}

}  // namespace talora::cron
