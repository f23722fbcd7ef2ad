// The derivation service and its workers, seen from the process that started them and through /proc:
// what each keeps of this process (nothing but its own socket), its name, how a stop, a killed worker
// and a service that has gone are answered. Each test starts the service first thing, while the test
// process has one thread (ctest runs each test in a process of its own).

#include <gtest/gtest.h>

#include <argon2.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "import/kdf_child.hpp"
#include "runtime/kdf_service.hpp"
#include "test_process.hpp"

namespace {

namespace kc = zorv_app::import::kdf_child;
namespace fs = std::filesystem;

using zorv_core::test::process_ended;
using zorv_core::test::read_file;

// The processes a process started, from every one of its threads.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code gone;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child = 0; in >> child;) out.push_back(child);
    }
    return out;
}

std::string comm_of(pid_t pid) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// What ps shows: the command line up to its first NUL.
std::string command_line_of(pid_t pid) {
    const std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return line.substr(0, line.find('\0'));
}

// Each open descriptor of a process and what it names ("socket:[...]" for a socket).
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> out;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code gone;
        const auto target = fs::read_symlink(fd.path(), gone);
        if (!gone) out[std::stoi(fd.path().filename().string())] = target.string();
    }
    return out;
}

// Until `done` holds, or a minute has passed: whether it held.
template <class F> bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t started_service() {
    const std::string failed = kc::start_service();
    EXPECT_EQ(failed, "");
    return kc::service_pid();
}

// Field `index` (1-based, as proc(5) counts them) of /proc/<pid>/stat.
std::string stat_field(pid_t pid, int index) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= index; ++i) rest >> field;
    return field;
}

// The signals a process ignores, from /proc/<pid>/status.
unsigned long long ignored_signals(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

bool is_child(pid_t pid) {
    const auto all = children_of(::getpid());
    return std::find(all.begin(), all.end(), pid) != all.end();
}

// A derivation's parameters, salt and key; its input refers to this object's own salt and key.
struct Derivation {
    std::array<std::uint8_t, 32> salt{};
    std::array<std::uint8_t, 32> key{};
    argon2_type type;
    std::uint32_t version;
    std::uint32_t passes;
    std::uint32_t memory_kib;
    std::uint32_t lanes;

    Derivation(std::uint32_t memory, std::uint32_t t, std::uint32_t l = 2, argon2_type kind = Argon2_id,
               std::uint32_t v = ARGON2_VERSION_13)
        : type(kind), version(v), passes(t), memory_kib(memory), lanes(l) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            salt[i] = static_cast<std::uint8_t>(i);
            key[i] = static_cast<std::uint8_t>(100 + i * 3);
        }
    }

    [[nodiscard]] kc::Argon2Input input() const {
        return {static_cast<std::uint32_t>(type), version, passes, memory_kib, lanes, lanes, salt, key};
    }

    [[nodiscard]] std::array<std::uint8_t, 32> here() const {
        std::array<std::uint8_t, 32> out{};
        argon2_context ctx{};
        ctx.out = out.data();
        ctx.outlen = out.size();
        ctx.pwd = const_cast<std::uint8_t*>(key.data());
        ctx.pwdlen = static_cast<std::uint32_t>(key.size());
        ctx.salt = const_cast<std::uint8_t*>(salt.data());
        ctx.saltlen = static_cast<std::uint32_t>(salt.size());
        ctx.t_cost = passes;
        ctx.m_cost = memory_kib;
        ctx.lanes = lanes;
        ctx.threads = lanes;
        ctx.version = version;
        EXPECT_EQ(argon2_ctx(&ctx, type), ARGON2_OK);
        return out;
    }
};

// The service's worker once it is deriving (its memory has grown past 32 MiB); 0 before.
pid_t deriving_worker(pid_t service) {
    for (const pid_t child : children_of(service)) {
        std::istringstream status(read_file("/proc/" + std::to_string(child) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:") && std::stol(line.substr(6)) > 32 * 1024) return child;
        }
    }
    return 0;
}

// The service and each worker hold /dev/null on 0, 1 and 2 and their own socket on 3, and nothing of
// the process they came from (this test's file stands for the program's sockets and locks); each has
// a name of its own in ps and top; the worker's key is libargon2's.
TEST(KdfService, WorkersKeepOnlyTheirSocketGoByTheirNameAndDeriveLibargon2sKey) {
    const int held = ::open("/proc/self/exe", O_RDONLY); // inherited across a fork, were it not closed
    ASSERT_GE(held, 0);
    const pid_t service = started_service();
    ASSERT_GT(service, 0);
    const auto own_only = [](pid_t pid) {
        const auto fds = descriptors_of(pid);
        ASSERT_EQ(fds.size(), 4u) << ::testing::PrintToString(fds);
        for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(fds.at(fd), "/dev/null") << fd;
        EXPECT_TRUE(fds.at(3).starts_with("socket:")) << fds.at(3);
    };
    // It takes its name just after the fork.
    ASSERT_TRUE(eventually([&] { return comm_of(service) == "zorv-kdf" && command_line_of(service) == "zorv-kdf"; }))
        << comm_of(service) << " " << command_line_of(service);
    own_only(service);

    // A derivation long enough to be looked at while it runs.
    const Derivation long_one(128 * 1024, 4);
    pid_t worker = 0;
    const auto derived = kc::derive(long_one.input(), [&] {
        if (worker == 0 && (worker = deriving_worker(service)) != 0) {
            EXPECT_EQ(comm_of(worker), "zorv-kdf-worker");
            EXPECT_EQ(command_line_of(worker), "zorv-kdf-worker");
            own_only(worker);
        }
        return true;
    });
    ASSERT_TRUE(derived.has_value());
    EXPECT_NE(worker, 0) << "no worker was seen deriving";
    const auto want = long_one.here();
    EXPECT_TRUE(std::equal(derived->begin(), derived->end(), want.begin(), want.end()));

    struct Case {
        const char* name;
        Derivation d;
    };
    const std::vector<Case> cases = {
        {"Argon2d 1.3", Derivation(64 * 1024, 3, 2, Argon2_d)},
        {"Argon2d 1.0", Derivation(32 * 1024, 2, 2, Argon2_d, ARGON2_VERSION_10)},
        {"Argon2id, 16 lanes", Derivation(64 * 1024, 2, 16)},
        {"Argon2i, one lane", Derivation(16 * 1024, 2, 1, Argon2_i)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = kc::derive(c.d.input(), [] { return true; });
        ASSERT_TRUE(got.has_value());
        const auto expected = c.d.here();
        EXPECT_TRUE(std::equal(got->begin(), got->end(), expected.begin(), expected.end()));
    }
    ::close(held);
}

// A stop kills the worker, which has ended (its memory given back) by the time `derive` returns; the
// service reaps it and serves the next derivation.
TEST(KdfService, AStopKillsTheWorkerBeforeDeriveReturns) {
    const pid_t service = started_service();
    const Derivation long_one(256 * 1024, 16);
    pid_t worker = 0;
    const auto stopped = kc::derive(long_one.input(), [&] {
        worker = deriving_worker(service);
        return worker == 0;
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), kc::Failure::Stopped);
    ASSERT_NE(worker, 0);
    EXPECT_TRUE(process_ended(worker));
    EXPECT_TRUE(eventually([&] { return children_of(service).empty(); }));

    const Derivation short_one(8 * 1024, 1);
    const auto derived = kc::derive(short_one.input(), [] { return true; });
    ASSERT_TRUE(derived.has_value());
    const auto want = short_one.here();
    EXPECT_TRUE(std::equal(derived->begin(), derived->end(), want.begin(), want.end()));
}

// A worker killed from outside (as the out-of-memory killer does) is answered as such, not as
// parameters libargon2 refused; those are answered apart.
TEST(KdfService, AKilledWorkerAndRefusedParametersAreToldApart) {
    const pid_t service = started_service();
    const Derivation long_one(256 * 1024, 16);
    bool killed = false;
    const auto lost = kc::derive(long_one.input(), [&] {
        const pid_t worker = killed ? 0 : deriving_worker(service);
        if (worker != 0) killed = ::kill(worker, SIGKILL) == 0;
        return true;
    });
    ASSERT_TRUE(killed);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), kc::Failure::Ended);

    // Memory below eight blocks per lane: libargon2 refuses it.
    const Derivation refused(8, 1, 2);
    const auto answer = kc::derive(refused.input(), [] { return true; });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kc::Failure::Refused);
}

// Once the service has gone, a derivation is refused as having no worker (the caller then derives in
// its own process), at once and without waiting.
TEST(KdfService, WithTheServiceGoneThereIsNoWorker) {
    const pid_t service = started_service();
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_EQ(::waitpid(service, nullptr, 0), service);
    const Derivation d(64 * 1024, 3);
    const auto answer = kc::derive(d.input(), [] { return true; });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kc::Failure::NoChild);
}

// The service is in a process group of its own, away from this process's (a terminal's foreground
// group), and ignores the terminal's and job control's signals; a worker inherits both.
TEST(KdfService, TheServiceAndItsWorkersKeepOutOfTheTerminalsSignals) {
    const pid_t service = started_service();
    ASSERT_GT(service, 0);
    const auto kept_out = [](pid_t pid) {
        EXPECT_NE(stat_field(pid, 5), std::to_string(::getpgrp())) << pid;
        const unsigned long long ignored = ignored_signals(pid);
        for (const int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP})
            EXPECT_NE(ignored & (1ULL << (signo - 1)), 0U) << pid << " does not ignore " << signo;
        // The ones it ends by are left to it.
        EXPECT_EQ(ignored & (1ULL << (SIGTERM - 1)), 0U) << pid;
    };
    ASSERT_TRUE(eventually([&] { return comm_of(service) == "zorv-kdf"; }));
    kept_out(service);
    EXPECT_EQ(stat_field(service, 5), std::to_string(service));

    const Derivation long_one(128 * 1024, 4);
    pid_t worker = 0;
    const auto derived = kc::derive(long_one.input(), [&] {
        if (worker == 0 && (worker = deriving_worker(service)) != 0) {
            kept_out(worker);
            EXPECT_EQ(stat_field(worker, 5), std::to_string(service));
        }
        return true;
    });
    ASSERT_TRUE(derived.has_value());
    EXPECT_NE(worker, 0) << "no worker was seen deriving";
}

// A service stopped from outside (SIGSTOP) does not hold a stop: `derive` returns as soon as `go_on`
// says so, with nothing sent to any worker. The worker the service forks once it runs again finds the
// caller's end closed and ends, and the next derivation is served.
TEST(KdfService, AStopReturnsAtOnceWhileTheServiceIsStopped) {
    const pid_t service = started_service();
    ASSERT_GT(service, 0);
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    const Derivation d(64 * 1024, 3);
    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto stopped = kc::derive(d.input(), [&] { return ++asked < 3; });
    const auto took = std::chrono::steady_clock::now() - started;
    ::kill(service, SIGCONT);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), kc::Failure::Stopped);
    EXPECT_EQ(asked, 3);
    // Three questions a tenth of a second apart; the service itself would be waited for ten seconds.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(eventually([&] { return children_of(service).empty(); }));

    const auto derived = kc::derive(d.input(), [] { return true; });
    ASSERT_TRUE(derived.has_value());
    const auto want = d.here();
    EXPECT_TRUE(std::equal(derived->begin(), derived->end(), want.begin(), want.end()));
}

// A service killed from outside is reaped as soon as it ends, on the executor it was handed to, not
// left a zombie until a derivation finds it gone.
TEST(KdfService, AKilledServiceIsReapedAsItEnds) {
    const pid_t service = started_service();
    ASSERT_GT(service, 0);
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    zorv_app::runtime::reap_kdf_service_when_it_ends(io.get_executor());
    std::thread loop([&] { io.run(); });
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !is_child(service); })) << "the service stays a zombie";
    EXPECT_EQ(kc::service_pid(), 0);
    work.reset();
    io.stop();
    loop.join();
    const Derivation d(64 * 1024, 3);
    EXPECT_EQ(kc::derive(d.input(), [] { return true; }).error(), kc::Failure::NoChild);
}

// Before an exec the service is ended and reaped, a running worker with it, so that the new image
// inherits no child it does not know; later derivations find no service.
TEST(KdfService, EndingTheServiceReapsItAndItsWorker) {
    const pid_t service = started_service();
    ASSERT_GT(service, 0);
    const Derivation long_one(256 * 1024, 16);
    pid_t worker = 0;
    std::atomic<bool> ended_it{false};
    std::thread ender;
    const auto answer = kc::derive(long_one.input(), [&] {
        if (worker == 0 && (worker = deriving_worker(service)) != 0)
            ender = std::thread([&] {
                kc::end_service();
                ended_it = true;
            });
        return true;
    });
    if (ender.joinable()) ender.join();
    ASSERT_NE(worker, 0);
    ASSERT_TRUE(ended_it);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kc::Failure::Ended);
    // Reaped by the time `end_service` returned: no child is left, not even a zombie.
    EXPECT_FALSE(is_child(service));
    EXPECT_EQ(kc::service_pid(), 0);
    EXPECT_TRUE(eventually([&] { return process_ended(worker); }));
    EXPECT_EQ(kc::derive(long_one.input(), [] { return true; }).error(), kc::Failure::NoChild);
}

// A process that already runs a thread forks no service: its child could only make system calls.
TEST(KdfService, NoServiceIsForkedOnceAThreadRuns) {
    if (kc::service_pid() != 0) GTEST_SKIP() << "an earlier test in this process started the service";
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const std::string failed = kc::start_service();
    done = true;
    other.join();
#if defined(__SANITIZE_THREAD__)
    EXPECT_EQ(failed, "");
#else
    EXPECT_NE(failed, "");
    EXPECT_EQ(kc::service_pid(), 0);
    const Derivation d(64 * 1024, 3);
    EXPECT_EQ(kc::derive(d.input(), [] { return true; }).error(), kc::Failure::NoChild);
#endif
}

} // namespace
