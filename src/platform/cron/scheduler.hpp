#pragma once
// In-process job scheduler in local time. Jobs may be added while it runs;
// each firing runs on a thread of its own, so a slow job never delays the
// others or the next firing.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cron/schedule.hpp"
#include "platform/error.hpp"

namespace talora::cron {

using EntryId = int;

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    // Fails with the parse error of the schedule text; nothing is added then.
    Result<EntryId> add(std::string_view timing, std::function<void()> job);

    // Starts the timing thread; a second call does nothing.
    void start();

    // Stops firing and waits for the running jobs to finish.
    void stop();

private:
    struct Entry {
        EntryId id;
        Schedule schedule;
        std::shared_ptr<const std::function<void()>> job;
        std::optional<TimePoint> next;
    };

    void run();
    void launch(std::shared_ptr<const std::function<void()>> job);

    std::mutex mutex_;
    std::condition_variable wake_;     // entries changed or stop asked
    std::condition_variable finished_; // a running job ended
    std::vector<Entry> entries_;
    EntryId last_id_ = 0;
    unsigned changes_ = 0;
    unsigned running_jobs_ = 0;
    bool running_ = false;
    std::thread thread_;
};

// The one scheduler of the process; start-up starts it and it lives until
// the process ends.
Scheduler& process_scheduler();

}  // namespace talora::cron
