#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "runtime/main_thread.hpp"
#include "runtime/runtime.hpp"

using zorv_app::runtime::SharedRuntime;

namespace {

// Waits until `flag` is set, for at most a few seconds; the teardown under test runs on a reaper thread.
bool eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag.load();
}

struct Probe {
    std::atomic<bool>* destroyed;
    ~Probe() { destroyed->store(true); }
};

} // namespace

// A task that holds the last reference to its own runtime drops it on one of the runtime's workers;
// the teardown must not join that worker from itself (which aborts the process).
TEST(SharedRuntime, LastReferenceDroppedByOwnTaskTearsDownCleanly) {
    for (int round = 0; round < 20; ++round) {
        auto rt = std::make_shared<SharedRuntime>(SharedRuntime::Sizes{2, 2});
        std::promise<void> ran;
        auto done = ran.get_future();
        rt->spawn([keep = rt, &ran]() mutable { ran.set_value(); });
        rt.reset();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
}

// The same from a blocking-pool job: the pool is not joined from one of its own threads.
TEST(SharedRuntime, LastReferenceDroppedInsidePoolJobTearsDownCleanly) {
    std::atomic<bool> destroyed{false};
    {
        auto rt = std::make_shared<SharedRuntime>(SharedRuntime::Sizes{1, 1});
        auto holder = std::make_shared<std::shared_ptr<SharedRuntime>>(rt);
        SharedRuntime* raw = rt.get();
        rt.reset();
        std::thread caller([raw, holder, &destroyed]() mutable {
            raw->run_blocking([holder, &destroyed]() mutable {
                Probe probe{&destroyed};
                holder->reset(); // the runtime's last owner lets go on a pool thread
                return 0;
            });
        });
        caller.join();
    }
    EXPECT_TRUE(eventually(destroyed));
}

TEST(SharedRuntime, BlockingJobsRunOnThePoolAndNestInline) {
    SharedRuntime rt(SharedRuntime::Sizes{1, 1});
    EXPECT_FALSE(SharedRuntime::on_blocking_pool());
    const int v = rt.run_blocking([&rt] {
        EXPECT_TRUE(SharedRuntime::on_blocking_pool());
        return rt.run_blocking([] { return 41; }) + 1; // one pool thread: must not wait for itself
    });
    EXPECT_EQ(v, 42);
    EXPECT_THROW(rt.run_blocking([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

// The end of a run: a task under way is waited for (a deadline that comes first is answered false, the
// task left running), a task spawned meanwhile never runs and its captures go at once, and once every
// task has ended and let go of its captures the threads are joined: the workers are gone, and a blocking
// job is refused rather than posted to a pool nobody serves.
TEST(SharedRuntime, FinishWaitsForTasksUnderWayThenJoinsAndStartsNoMore) {
    SharedRuntime rt(SharedRuntime::Sizes{2, 1});
    std::promise<void> release;
    const std::shared_future<void> go = release.get_future().share();
    std::latch both_running(2);
    std::array<pid_t, 2> workers{};
    std::atomic<bool> first_captures_gone{false};
    // One task on each worker at once, so that both workers' ids are known; the first stays.
    rt.spawn([&, probe = std::make_shared<Probe>(&first_captures_gone)] {
        workers[0] = ::gettid();
        both_running.arrive_and_wait();
        go.wait();
    });
    rt.spawn([&] {
        workers[1] = ::gettid();
        both_running.arrive_and_wait();
    });
    both_running.wait();

    EXPECT_FALSE(rt.finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    std::atomic<bool> late_ran{false};
    std::atomic<bool> late_captures_gone{false};
    rt.spawn([&late_ran, probe = std::make_shared<Probe>(&late_captures_gone)] { late_ran = true; });
    EXPECT_TRUE(late_captures_gone.load());
    // Until the threads are joined, the blocking jobs of the work still under way run.
    EXPECT_EQ(rt.run_blocking([] { return 5; }), 5);

    release.set_value();
    ASSERT_TRUE(rt.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(first_captures_gone.load());
    EXPECT_FALSE(late_ran.load());
    for (const pid_t worker : workers) {
        EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(worker))) << worker;
    }
    EXPECT_THROW(static_cast<void>(rt.run_blocking([] { return 1; })), zorv_app::runtime::RuntimeEnded);
    EXPECT_TRUE(rt.finish(std::chrono::steady_clock::now()));
}

// A toolkit object shared with a worker is destroyed on the main thread whoever lets go last: the
// worker (after the main thread dropped its copy) or the main thread itself (at once).
TEST(MainThread, ReleasedOnMainIsDestroyedThereWhoeverLetsGoLast) {
    struct Where {
        std::promise<std::thread::id>* destroyed_on;
        ~Where() { destroyed_on->set_value(std::this_thread::get_id()); }
    };
    auto loop = std::make_shared<zorv_app::LoopMainThread>();
    std::thread main([&] { loop->run(); });
    const std::thread::id main_id = main.get_id();

    for (const bool worker_last : {true, false}) {
        SCOPED_TRACE(worker_last ? "the worker lets go last" : "the main thread lets go last");
        std::promise<std::thread::id> destroyed_on;
        auto shared = zorv_app::released_on_main(std::make_unique<Where>(&destroyed_on), loop);
        auto worker_copy = shared;
        std::latch main_dropped(1);
        std::thread worker([&, copy = std::move(worker_copy)]() mutable {
            if (worker_last) main_dropped.wait();
            copy.reset();
        });
        if (!worker_last) worker.join();
        // The main thread's copy goes on the main thread.
        ASSERT_TRUE(zorv_app::run_on_main(*loop, [s = std::move(shared)]() mutable {
            s.reset();
            return true;
        }));
        main_dropped.count_down();
        if (worker_last) worker.join();
        auto when = destroyed_on.get_future();
        ASSERT_EQ(when.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(when.get(), main_id);
    }
    loop->stop();
    main.join();
}
