// The shared runtime when its last owner lets go of it from one of its own threads: a task or a
// blocking job that held the last reference must not make the runtime join the thread it runs on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "runtime.hpp"

namespace {

using zorv_app::runtime::SharedRuntime;

TEST(Runtime, ATaskMayDropTheLastReference) {
    auto rt = std::make_shared<SharedRuntime>(SharedRuntime::Sizes{2, 1});
    std::promise<void> gate;
    std::promise<void> dropped;
    auto opened = gate.get_future().share();
    rt->spawn([held = rt, opened, &dropped]() mutable {
        opened.wait();
        held.reset(); // the runtime ends here, on its own worker
        dropped.set_value();
    });
    rt.reset();
    gate.set_value();
    EXPECT_EQ(dropped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Runtime, ABlockingJobMayDropTheLastReference) {
    auto rt = std::make_shared<SharedRuntime>(SharedRuntime::Sizes{1, 2});
    SharedRuntime& raw = *rt;
    const int answer = raw.run_blocking([held = std::move(rt)]() mutable {
        held.reset(); // the runtime ends here, on its blocking pool
        return 42;
    });
    EXPECT_EQ(answer, 42);
}

TEST(Runtime, AJobsCapturesAreGoneBeforeItsCallerHasTheResult) {
    SharedRuntime rt(SharedRuntime::Sizes{1, 1});
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    const int got = rt.run_blocking([t = std::move(token)] { return *t; });
    EXPECT_EQ(got, 7);
    EXPECT_TRUE(watch.expired());
}

} // namespace
