#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "runtime/socket_threads.hpp"

using zorv_app::runtime::SocketThreads;
using zorv_core::UniqueFd;

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

UniqueFd listening_at(const fs::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = address_of(path);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return {};
    return fd;
}

// A client connection, or none with errno set.
UniqueFd connect_to(const fs::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = address_of(path);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// One byte from `fd`, or 0 at the end of the stream.
char read_byte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

// A conversation of one-byte requests, each answered with the byte after it. Before answering "w" it
// says it has started and waits for `go`; what it captures stands for the application a handler holds.
struct Conversation {
    std::shared_ptr<int> app = std::make_shared<int>(0);
    std::promise<void> started;
    std::shared_future<void> go;

    SocketThreads::Serve serve() {
        return [app = app, this](UniqueFd connection) {
            for (char c = read_byte(connection.get()); c != 0; c = read_byte(connection.get())) {
                if (c == 'w') {
                    started.set_value();
                    go.wait();
                }
                const char answer = static_cast<char>(c + 1);
                if (::write(connection.get(), &answer, 1) != 1) return;
            }
        };
    }
};

class SocketThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zorv-sockets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir / "s.sock";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    fs::path path;
};

} // namespace

// The end of a run over an idle connection: the accept loop and the connection's thread return, the
// socket refuses connections from then on, and what serving held is let go.
TEST_F(SocketThreadsTest, StopEndsTheAcceptLoopAndIdleConnectionsAndLetsTheHandlerGo) {
    Conversation conversation;
    const std::weak_ptr<int> app = conversation.app;
    auto threads = SocketThreads::start(listening_at(path), "zorv-test-acc", conversation.serve());
    ASSERT_NE(threads, nullptr);
    conversation.app.reset();
    const UniqueFd client = connect_to(path);
    ASSERT_TRUE(client);
    const char request = 'a';
    ASSERT_EQ(::write(client.get(), &request, 1), 1);
    ASSERT_EQ(read_byte(client.get()), 'b');
    EXPECT_EQ(threads->running(), 2u);

    ASSERT_TRUE(threads->stop(steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(threads->running(), 0u);
    EXPECT_EQ(read_byte(client.get()), 0); // the conversation ended: its connection is closed
    EXPECT_TRUE(app.expired());
    EXPECT_FALSE(connect_to(path));
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A request under way when the end comes is answered before its connection ends; the end waits for it
// and says, at a deadline that comes first, that it is still running.
TEST_F(SocketThreadsTest, ARequestUnderWayIsAnsweredBeforeTheEnd) {
    std::promise<void> release;
    Conversation conversation;
    conversation.go = release.get_future().share();
    auto threads = SocketThreads::start(listening_at(path), "zorv-test-acc", conversation.serve());
    ASSERT_NE(threads, nullptr);
    const UniqueFd client = connect_to(path);
    ASSERT_TRUE(client);
    const char request = 'w';
    ASSERT_EQ(::write(client.get(), &request, 1), 1);
    conversation.started.get_future().wait();

    EXPECT_FALSE(threads->stop(steady_clock::now() + std::chrono::milliseconds(50)));
    EXPECT_GE(threads->running(), 1u);
    release.set_value();
    EXPECT_EQ(read_byte(client.get()), 'x');
    ASSERT_TRUE(threads->stop(steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(read_byte(client.get()), 0);
}
