#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_support.hpp"
#include "child_process.hpp"
#include "running_agent.hpp"
#include "test_process.hpp"
#include "zorv/agent/listen.hpp"

namespace {

using namespace zorv_agent;
using namespace zorv_agent::test;
using zorv_core::test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// A socket file at `p` whose listener has gone: connecting to it is refused.
void leave_stale_socket(const fs::path& p) {
    auto fd = listen::bind(p);
    ASSERT_TRUE(fd);
}

TEST(SocketPath, FromTheRuntimeDirectoryElseHome) {
    struct Case {
        std::optional<std::string> runtime, home;
        std::optional<fs::path> want;
    };
    const std::vector<Case> cases{
        {"/run/user/5", "/home/u", fs::path("/run/user/5/zorv/agent.sock")},
        {std::nullopt, "/home/u", fs::path("/home/u/.zorv/agent.sock")},
        {"", "/home/u", fs::path("/home/u/.zorv/agent.sock")},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        set_env("XDG_RUNTIME_DIR", c.runtime);
        set_env("HOME", c.home);
        EXPECT_EQ(listen::path(), c.want) << c.runtime.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
    EXPECT_EQ(listen::establish().error(), listen::ListenError::NoPath);
}

TEST(SocketDirectory, MadeUsersOnlyAndUnsafeOnesRefused) {
    ScratchDir scratch;
    const fs::path fresh = scratch.path() / "a" / "b";
    ASSERT_TRUE(listen::prepare_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);

    const fs::path open_dir = scratch.path() / "open";
    fs::create_directory(open_dir);
    ::chmod(open_dir.c_str(), 0755);
    ASSERT_TRUE(listen::prepare_dir(open_dir));
    EXPECT_EQ(mode_of(open_dir), 0700u);

    const fs::path file = scratch.path() / "file";
    zorv_core::test::write_file(file, "x");
    EXPECT_EQ(listen::prepare_dir(file).error(), listen::ListenError::UnsafeDirectory);

    const fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(open_dir, link);
    EXPECT_EQ(listen::prepare_dir(link).error(), listen::ListenError::UnsafeDirectory);

    const fs::path foreign = scratch.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(listen::prepare_dir(foreign).error(), listen::ListenError::UnsafeDirectory);
    EXPECT_EQ(mode_of(foreign), 0755u);
    EXPECT_EQ(listen::establish_at(foreign / "agent.sock").error(), listen::ListenError::UnsafeDirectory);
    EXPECT_FALSE(fs::exists(foreign / "agent.sock"));
}

TEST(Establish, SocketIsUsersOnlyAndTheGuardRemovesIt) {
    RunningAgent agent;
    ASSERT_TRUE(agent.listening());
    EXPECT_EQ(agent.socket(), agent.scratch().path() / "zorv" / "agent.sock");
    EXPECT_EQ(mode_of(agent.socket().parent_path()), 0700u);
    EXPECT_EQ(mode_of(agent.socket()), 0600u);
    EXPECT_EQ(fs::status(agent.socket()).type(), fs::file_type::socket);
    {
        listen::SocketGuard guard(agent.socket());
        guard.unlink();
        EXPECT_FALSE(fs::exists(agent.socket()));
        guard.unlink(); // a missing file is no error
    }
    const fs::path other = agent.scratch().path() / "zorv" / "x.sock";
    zorv_core::test::write_file(other, "");
    { listen::SocketGuard dropped(other); }
    EXPECT_FALSE(fs::exists(other));
}

TEST(Establish, LiveListenerIsLeftAloneAndAStaleFileIsReplaced) {
    RunningAgent agent;
    ASSERT_TRUE(agent.listening());
    agent.provider().add(key_for(seed_of(1), "k", {listen::system_wall_time().secs + 60, 0}));

    EXPECT_EQ(listen::establish().error(), listen::ListenError::InUse);
    EXPECT_EQ(listen::clear_stale(agent.socket()).error(), listen::ListenError::InUse);
    Client still(agent.socket());
    const auto reply = still.request(Bytes{11});
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_u32(*reply, 1), 1u);

    ScratchDir scratch;
    const fs::path stale = scratch.path() / "zorv" / "agent.sock";
    ASSERT_TRUE(listen::prepare_dir(stale.parent_path()));
    leave_stale_socket(stale);
    ASSERT_TRUE(fs::exists(stale));
    auto replaced = listen::establish_at(stale);
    ASSERT_TRUE(replaced);
    Client fresh(stale);
    EXPECT_TRUE(fresh.connected());

    // Nothing at the path is nothing to clear.
    EXPECT_TRUE(listen::clear_stale(scratch.path() / "none.sock"));
}

TEST(Bind, PathsOf104BytesOrMoreAreRefused) {
    ScratchDir scratch;
    const std::string base = scratch.path().string() + "/";
    const auto named = [&](std::size_t total) { return fs::path(base + std::string(total - base.size(), 's')); };
    EXPECT_TRUE(listen::bind(named(103)));
    EXPECT_EQ(listen::bind(named(104)).error(), listen::ListenError::Io);
    EXPECT_EQ(listen::bind(named(200)).error(), listen::ListenError::Io);
    EXPECT_EQ(listen::bind(fs::path(base + std::string("a\0b", 3))).error(), listen::ListenError::Io);
}

class Conversation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.listening());
        agent.provider().add(key_for(seed_of(1), "k", {listen::system_wall_time().secs + 600, 0}));
    }
    Bytes sign_body() const { return sign_request_body(*sign::public_blob_of(seed_of(1)), Bytes{1, 2}); }

    RunningAgent agent;
};

TEST_F(Conversation, RequestsAreAnsweredInOrderAndUnsupportedOnesDoNotEndTheConnection) {
    Client c(agent.socket());
    const Bytes sign = sign_body();
    Bytes both;
    put_string(both, Bytes{11});
    put_string(both, sign);
    ASSERT_TRUE(c.send_raw(both));
    const auto first = c.read_frame();
    const auto second = c.read_frame();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)[0], 12);
    EXPECT_EQ((*second)[0], 14);

    for (const Bytes& unsupported : {Bytes{17, 0, 0, 0, 0}, Bytes{27, 1, 2, 3}, Bytes{19}}) {
        EXPECT_EQ(c.request(unsupported), Bytes{5});
        const auto next = c.request(Bytes{11});
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)[0], 12);
    }
}

TEST_F(Conversation, LargestBodyIsReadAndOneByteMoreClosesBeforeTheBody) {
    Client largest(agent.socket());
    Bytes body(listen::kMaxBodyBytes, 0);
    body[0] = 17;
    EXPECT_EQ(largest.request(body), Bytes{5});

    Client over(agent.socket());
    ASSERT_TRUE(over.send_raw(Bytes{0x00, 0x04, 0x00, 0x01})); // 262,145 announced, nothing sent after
    EXPECT_TRUE(over.closed_without_bytes());
}

TEST_F(Conversation, BadFramesCloseWithoutAReply) {
    Bytes trailing = sign_body();
    trailing.push_back(0);
    for (const Bytes& body : {Bytes{}, trailing, Bytes{11, 11}, Bytes{13, 0, 0}}) {
        Client c(agent.socket());
        ASSERT_TRUE(c.send_frame(body));
        EXPECT_TRUE(c.closed_without_bytes()) << body.size();
    }
}

TEST_F(Conversation, ClientsThatLeaveBeforeTheirReplyDoNotStopTheAgent) {
    const Bytes sign = sign_body();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                Client c(agent.socket());
                if (!c.send_frame(sign)) ADD_FAILURE() << "send";
            }
        });
    }
    for (auto& t : threads)
        t.join();
    Client after(agent.socket());
    const auto reply = after.request(sign);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 14);
}

// Processor time (user and system, in clock ticks) of the one "zorv-agent-conn" thread of this process.
std::optional<long> connection_thread_ticks() {
    std::optional<long> ticks;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (zorv_core::test::read_file((task.path() / "comm").string()) != "zorv-agent-conn\n") continue;
        if (ticks) return std::nullopt; // more than one: the figure would not be this connection's
        const std::string stat = zorv_core::test::read_file((task.path() / "stat").string());
        // After the name in brackets: state is field 3, utime and stime fields 14 and 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 13; ++i)
            fields >> field;
        fields >> utime >> stime;
        ticks = utime + stime;
    }
    return ticks;
}

TEST_F(Conversation, AQuietConnectionAfterABurstOfRequestsUsesNoProcessorTime) {
    Client c(agent.socket());
    const Bytes sign = sign_body();
    for (int i = 0; i < 300; ++i) {
        const auto reply = c.request(sign);
        ASSERT_TRUE(reply);
        ASSERT_EQ((*reply)[0], 14);
    }
    const auto before = connection_thread_ticks();
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto after = connection_thread_ticks();
    ASSERT_TRUE(after);
    // A thread still asking for requests would be charged most of the second (100 ticks); a blocked
    // one nothing. Five ticks leave room for the last short spell and the clock's granularity.
    EXPECT_LE(*after - *before, 5);

    const auto reply = c.request(sign);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 14);
}

TEST_F(Conversation, SilentClientIsLetGoAfterTenSeconds) {
    Client silent(agent.socket());
    const timeval limit{30, 0};
    ::setsockopt(silent.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(silent.send_raw(Bytes{0, 0})); // half a length prefix, then silence
    EXPECT_TRUE(silent.closed_without_bytes());
}

TEST(PeerCheck, AnotherUsersAgentClosesThisUsersClientAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start an agent under another user id";
    ScratchDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const fs::path runtime = scratch.path() / "run";
    fs::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    const fs::path socket = runtime / "zorv" / "agent.sock";

    ChildProcess agent({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        ZORV_AGENT_SERVE_TOOL, socket.string(), "7", "nobody key"},
                       scratch.file("agent.err"));
    ASSERT_EQ(agent.read_line(), "ready") << zorv_core::test::read_file(scratch.file("agent.err"));
    EXPECT_EQ(fs::status(socket.parent_path()).permissions(), fs::perms::owner_all);

    Client root(socket);
    ASSERT_TRUE(root.connected());
    root.send_frame(Bytes{11}); // may already fail: the agent may have closed first
    EXPECT_TRUE(root.closed_without_bytes());

    // Its own user is served: the same request from uid 65534 lists the key.
    const auto listed = zorv_core::test::run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups env SSH_AUTH_SOCK='" +
                                                   socket.string() + "' ssh-add -L");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, *sign::public_line(seed_of(7), "nobody key") + "\n");
}

} // namespace
