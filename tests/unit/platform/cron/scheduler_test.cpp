/*
 * Tests Scheduler. add parses the spec and returns either a job id or the parse error unchanged.
 * Jobs added after start still fire. A job that blocks must not keep another job from firing, and
 * stop is called while a job may still be running.
 */
#include "platform/cron/scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talora::cron {
namespace {

using namespace std::chrono_literals;

// Counts firings and lets the test wait for a number of them.
struct Counter {
    // Guards count; changed is notified on every hit.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void hit() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    // Waits at most 30 s and returns false on timeout. The predicate also covers hits that
    // happened before the wait began.
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return count >= n; });
    }
};

TEST(SchedulerTest, RejectsBadSchedulesWithTheParseError) {
    Scheduler scheduler;
    const auto id = scheduler.add("0 0 0 0 0 0 0", [] {});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, "expected 5 to 6 fields, found 7: [0 0 0 0 0 0 0]");
}

TEST(SchedulerTest, FiresJobsAddedWhileRunning) {
    Scheduler scheduler;
    scheduler.start();
    Counter counter;
    const auto first = scheduler.add("@every 1s", [&] { counter.hit(); });
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(counter.wait_for(2));
    scheduler.stop();
}

TEST(SchedulerTest, ASlowJobDoesNotHoldBackOthers) {
    Scheduler scheduler;
    std::mutex mutex;
    std::condition_variable release_cv;
    bool released = false;
    Counter slow_started, fast;

    // Every firing of this job blocks until released is set, so it stays running through the rest
    // of the test.
    const auto slow = scheduler.add("@every 1s", [&] {
        slow_started.hit();
        std::unique_lock lock(mutex);
        release_cv.wait(lock, [&] { return released; });
    });
    const auto quick = scheduler.add("* * * * * *", [&] { fast.hit(); });
    ASSERT_TRUE(slow.has_value());
    ASSERT_TRUE(quick.has_value());
    EXPECT_NE(*slow, *quick);
    scheduler.start();

    // Takes the count under the lock, then requires two more quick firings while the slow job is
    // still held.
    EXPECT_TRUE(slow_started.wait_for(1));
    // The slow job is still blocked while the other keeps firing.
    const int before = [&] {
        std::lock_guard lock(fast.mutex);
        return fast.count;
    }();
    EXPECT_TRUE(fast.wait_for(before + 2));

    {
        // The flag is set under the job's mutex before notifying, so the waiting job cannot miss
        // the wake-up.
        std::lock_guard lock(mutex);
        released = true;
    }
    release_cv.notify_all();
    scheduler.stop();  // waits for every running job
}

}  // namespace
}  // namespace talora::cron
