#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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
