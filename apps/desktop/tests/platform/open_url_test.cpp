// Handing pages and the vault's folder to the desktop's opener: `xdg-open` from PATH is started and left
// running (the browser it starts may keep it until that browser closes), and is reaped once it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/links.hpp"
#include "platform/open_url.hpp"
#include "test_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorv_app;
using zorv_core::test::process_state;
using zorv_core::test::read_file;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

// PATH is the given list while the test runs.
class PathHolding {
public:
    explicit PathHolding(const std::string& list) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", list.c_str(), 1);
    }
    ~PathHolding() { ::setenv("PATH", old_.c_str(), 1); }
    PathHolding(const PathHolding&) = delete;
    PathHolding& operator=(const PathHolding&) = delete;

private:
    std::string old_;
};

template <class Predicate> bool eventually(Predicate p) {
    for (int i = 0; i < 200; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return p();
}

// An `xdg-open` that records its pid and argument, then stays until the test writes to its fifo, as one
// that started a browser stays until the browser closes.
class StayingOpener : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "bin");
        ASSERT_EQ(::mkfifo(dir.file("release").c_str(), 0600), 0);
        const std::string script = "#!/bin/sh\n"
                                   "printf '%s' \"$1\" > '" + dir.file("arg") + "'\n"
                                   "echo $$ > '" + dir.file("pid.new") + "' && mv '" + dir.file("pid.new") +
                                   "' '" + dir.file("pid") + "'\n"
                                   "read line < '" + dir.file("release") + "'\n";
        write_file((dir.path() / "bin" / "xdg-open").string(), script);
        fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
    }

    // Launches in a task, so that an opener that waited shows as a launch that never returned.
    bool launch_returns(const std::function<bool()>& launch) {
        auto done = std::async(std::launch::async, launch);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            release();
            done.wait();
            return false;
        }
        return done.get();
    }

    pid_t started_pid() {
        EXPECT_TRUE(eventually([&] { return fs::exists(dir.file("pid")); }));
        return static_cast<pid_t>(std::stol(read_file(dir.file("pid"))));
    }

    void release() {
        const int fd = ::open(dir.file("release").c_str(), O_WRONLY);
        if (fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, "\n", 1);
            ::close(fd);
        }
    }

    ScratchDir dir;
};

TEST_F(StayingOpener, APageIsHandedOverWithoutWaitingAndTheOpenerIsReapedWhenItEnds) {
    PathHolding path(dir.file("bin") + ":/usr/bin:/bin");
    platform::open_url::XdgOpener opener;
    const std::string page(platform::links::DOCS_PAGE);
    ASSERT_TRUE(launch_returns([&] { return platform::open_url::open_https(opener, page).has_value(); }));
    const pid_t pid = started_pid();
    EXPECT_EQ(read_file(dir.file("arg")), page);
    // Returned while the opener still runs, blocked on its fifo.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_NE(process_state(pid), std::optional<char>('Z'));

    release();
    // Reaped: the process leaves no zombie behind.
    EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); })) << "state " << *process_state(pid);
}

TEST_F(StayingOpener, TheVaultsFolderIsOpenedWithoutWaitingWhenNoFileManagerAnswers) {
    PathHolding path(dir.file("bin") + ":/usr/bin:/bin");
    platform::open_url::XdgOpener opener;
    const fs::path vault = dir.path() / "vaults" / "vault.zorv";
    ASSERT_TRUE(launch_returns([&] { return platform::open_url::reveal_vault(opener, vault).has_value(); }));
    const pid_t pid = started_pid();
    EXPECT_EQ(read_file(dir.file("arg")), (dir.path() / "vaults").string());
    EXPECT_EQ(::kill(pid, 0), 0);
    release();
    EXPECT_TRUE(eventually([&] { return !process_state(pid).has_value(); }));
}

TEST(Opener, WithoutAnOpenerToStartBothFail) {
    ScratchDir dir;
    PathHolding path(dir.path().string());
    platform::open_url::XdgOpener opener;
    EXPECT_EQ(platform::open_url::open_https(opener, platform::links::DOCS_PAGE).error(), error::IpcError::UpdateFailed);
    EXPECT_EQ(platform::open_url::reveal_vault(opener, dir.path() / "vault.zorv").error(), error::IpcError::Storage);
}

} // namespace
