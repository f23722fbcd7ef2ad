// Control frames over a real socket pair: lengths, end of stream, time-outs, passed descriptors, and
// the conversation loop driven by a recording handler.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/converse.hpp"
#include "ipc/listen.hpp"
#include "ipc/scm_rights.hpp"
#include "test_process.hpp"

namespace zorv_app::ipc {
namespace {

using scm_rights::FrameError;
using zorv_core::UniqueFd;

struct Pair {
    UniqueFd a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

void send_bytes(int fd, const std::vector<std::uint8_t>& b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

std::vector<std::uint8_t> prefix(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// Sends bytes with descriptors in one control message.
void send_with_fds(int fd, const std::vector<std::uint8_t>& b, const std::vector<int>& fds) {
    iovec iov{const_cast<std::uint8_t*>(b.data()), b.size()};
    std::vector<unsigned char> control(CMSG_SPACE(fds.size() * sizeof(int)));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    ASSERT_EQ(::sendmsg(fd, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

std::size_t open_fd_count() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (auto* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

ino_t inode_of(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    return st.st_ino;
}

void short_timeout(int fd) {
    timeval tv{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TEST(ControlFrames, LengthsAndEndsOfStream) {
    {
        Pair p;
        send_bytes(p.a.get(), prefix(0));
        auto f = scm_rights::recv_frame(p.b.get());
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->body.empty());
        p.a.reset();
        EXPECT_EQ(scm_rights::recv_frame(p.b.get()).error(), FrameError::Closed);
    }
    {
        Pair p;
        auto bytes = prefix(1'048'577);
        bytes.push_back(0x42);
        send_bytes(p.a.get(), bytes);
        EXPECT_EQ(scm_rights::recv_frame(p.b.get()).error(), FrameError::TooLarge);
        std::uint8_t next = 0;
        EXPECT_EQ(::recv(p.b.get(), &next, 1, 0), 1) << "the body stays unread";
        EXPECT_EQ(next, 0x42);
    }
    for (std::vector<std::uint8_t> partial : {std::vector<std::uint8_t>{0, 0}, prefix(5),
                                              [] { auto b = prefix(5); b.push_back(1); return b; }()}) {
        Pair p;
        send_bytes(p.a.get(), partial);
        p.a.reset();
        EXPECT_EQ(scm_rights::recv_frame(p.b.get()).error(), FrameError::Truncated) << partial.size();
    }
    {
        Pair p;
        short_timeout(p.b.get());
        EXPECT_EQ(scm_rights::recv_frame(p.b.get()).error(), FrameError::Idle);
        send_bytes(p.a.get(), prefix(3));
        EXPECT_EQ(scm_rights::recv_frame(p.b.get()).error(), FrameError::Io) << "a stall inside a frame";
    }
}

TEST(ControlFrames, WritesAreCappedAndWhole) {
    Pair p;
    std::vector<std::uint8_t> too_big(1'048'577, 1);
    EXPECT_EQ(listen::write_frame(p.a.get(), too_big).error(), FrameError::TooLarge);
    short_timeout(p.b.get());
    std::uint8_t probe = 0;
    EXPECT_EQ(::recv(p.b.get(), &probe, 1, 0), -1) << "nothing was written";

    std::vector<std::uint8_t> max(1'048'576, 7);
    std::thread writer([&] { EXPECT_TRUE(listen::write_frame(p.a.get(), max)); });
    timeval tv{5, 0};
    ::setsockopt(p.b.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto f = scm_rights::recv_frame(p.b.get());
    writer.join();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->body.size(), 1'048'576u);
}

TEST(ControlFrames, DescriptorsLandInSlotOrderAndExtrasAreClosed) {
    int pipes[4][2];
    for (auto& pp : pipes) ASSERT_EQ(::pipe2(pp, O_CLOEXEC), 0);
    const std::size_t before = open_fd_count();
    {
        Pair p;
        auto frame = prefix(1);
        frame.push_back(0xc0);
        send_with_fds(p.a.get(), frame, {pipes[2][0], pipes[0][0], pipes[1][0], pipes[3][0]});
        auto f = scm_rights::recv_frame(p.b.get());
        ASSERT_TRUE(f);
        EXPECT_EQ(inode_of(f->fds[0].get()), inode_of(pipes[2][0]));
        EXPECT_EQ(inode_of(f->fds[1].get()), inode_of(pipes[0][0]));
        EXPECT_EQ(inode_of(f->fds[2].get()), inode_of(pipes[1][0]));
        EXPECT_EQ(open_fd_count(), before + 2 + 3) << "the fourth descriptor is not kept";

        scm_rights::Slots two;
        two[0] = std::move(f->fds[0]);
        two[1] = std::move(f->fds[1]);
        EXPECT_FALSE(scm_rights::stdio_from_fds(std::move(two)));
    }
    EXPECT_EQ(open_fd_count(), before) << "every received descriptor is closed";
    for (auto& pp : pipes) {
        ::close(pp[0]);
        ::close(pp[1]);
    }
}

// Records what reaches the application.
struct Recorder : listen::Handler {
    std::mutex m;
    std::vector<std::size_t> ops;
    std::atomic<bool> quitted{false};
    std::vector<ino_t> injected;
    std::optional<std::int32_t> pid;

    listen::HandleResult handle(Request r, std::optional<std::int32_t> peer) override {
        std::lock_guard g(m);
        ops.push_back(r.op.index());
        pid = peer;
        return {Reply(response::Unit{}), std::holds_alternative<request::Shutdown>(r.op)};
    }
    void quit() override { quitted = true; }
    void inject(UniqueFd conn, InjectSpec, scm_rights::Slots fds) override {
        std::lock_guard g(m);
        for (auto& f : fds) injected.push_back(f ? inode_of(f.get()) : 0);
        conn.reset();
    }
};

std::vector<std::uint8_t> frame_of(std::vector<std::uint8_t> body) {
    auto f = prefix(static_cast<std::uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<std::uint8_t> str(std::string_view s) {
    std::vector<std::uint8_t> b;
    b.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
    for (char ch : s) b.push_back(static_cast<std::uint8_t>(ch));
    return b;
}

// {"op": <op>} as bytes.
std::vector<std::uint8_t> op_map(std::string_view op) {
    std::vector<std::uint8_t> b{0x81};
    for (auto part : {str("op"), str(op)}) b.insert(b.end(), part.begin(), part.end());
    return b;
}

TEST(ControlConversation, RepliesRefusesAndHandsOver) {
    auto handler = std::make_shared<Recorder>();
    Pair p;
    std::thread server([&] { listen::converse(std::move(p.b), handler); });
    const int c = p.a.get();
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    send_bytes(c, frame_of(op_map("lock")));
    auto r1 = scm_rights::recv_frame(c);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->body.size(), 30u);

    send_bytes(c, frame_of(op_map("frobnicate")));
    auto r2 = scm_rights::recv_frame(c);
    ASSERT_TRUE(r2);
    const std::string unsupported(r2->body.end() - 11, r2->body.end());
    EXPECT_EQ(unsupported, "unsupported");

    int pipes[3][2];
    for (auto& pp : pipes) ASSERT_EQ(::pipe2(pp, O_CLOEXEC), 0);
    send_with_fds(c, frame_of(op_map("lock")), {pipes[0][1], pipes[1][1], pipes[2][1]});
    ASSERT_TRUE(scm_rights::recv_frame(c)) << "descriptors with a lock are closed, the lock answered";

    send_bytes(c, frame_of({0x07}));
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(c, &byte, 1, 0), 0) << "a body naming no operation ends the connection unanswered";
    server.join();
    {
        std::lock_guard g(handler->m);
        EXPECT_EQ(handler->ops, (std::vector<std::size_t>{2, 2}));
        EXPECT_EQ(handler->pid, ::getpid());
    }
    for (auto& pp : pipes) {
        ::close(pp[0]);
        ::close(pp[1]);
    }
}

TEST(ControlConversation, ShutdownRepliesBeforeQuittingAndInjectTakesTheDescriptors) {
    {
        auto handler = std::make_shared<Recorder>();
        Pair p;
        std::thread server([&] { listen::converse(std::move(p.b), handler); });
        send_bytes(p.a.get(), frame_of(op_map("shutdown")));
        auto reply = scm_rights::recv_frame(p.a.get());
        ASSERT_TRUE(reply);
        EXPECT_EQ(scm_rights::recv_frame(p.a.get()).error(), FrameError::Closed);
        server.join();
        EXPECT_TRUE(handler->quitted);
    }
    {
        auto handler = std::make_shared<Recorder>();
        Pair p;
        std::thread server([&] { listen::converse(std::move(p.b), handler); });
        // {"op": "inject", "spec": {"template": "", "argv": [], "cwd": "/", "env": []}}
        std::vector<std::uint8_t> body{0x82};
        for (auto part : {str("op"), str("inject"), str("spec")}) body.insert(body.end(), part.begin(), part.end());
        body.push_back(0x84);
        for (auto part : {str("template"), str(""), str("argv")}) body.insert(body.end(), part.begin(), part.end());
        body.push_back(0x90);
        for (auto part : {str("cwd"), str("/"), str("env")}) body.insert(body.end(), part.begin(), part.end());
        body.push_back(0x90);
        int pipes[3][2];
        for (auto& pp : pipes) ASSERT_EQ(::pipe2(pp, O_CLOEXEC), 0);
        send_with_fds(p.a.get(), frame_of(body), {pipes[1][1], pipes[0][1], pipes[2][1]});
        server.join();
        std::lock_guard g(handler->m);
        EXPECT_EQ(handler->injected,
                  (std::vector<ino_t>{inode_of(pipes[1][1]), inode_of(pipes[0][1]), inode_of(pipes[2][1])}));
        for (auto& pp : pipes) {
            ::close(pp[0]);
            ::close(pp[1]);
        }
    }
}

// A client of this user against the real listener: the socket is put in place with its modes, answers,
// refuses a second instance without disturbing the first, and the accept loop ends when it is shut down.
TEST(ControlListener, ServesTheSameUserAndKeepsOneInstance) {
    zorv_core::test::ScratchDir scratch;
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1), 0);
    auto established = listen::establish();
    ASSERT_TRUE(established);
    const auto sock = established->guard.path();
    EXPECT_EQ(sock, scratch.path() / "zorv" / "ctl.sock");
    struct stat st{};
    ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    auto handler = std::make_shared<Recorder>();
    const int listen_fd = established->fd.get();
    std::thread server([&] { listen::serve(listen_fd, handler); });

    const auto connect_client = [&] {
        UniqueFd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
        EXPECT_EQ(::connect(c.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{5, 0};
        ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return c;
    };
    {
        const UniqueFd c = connect_client();
        send_bytes(c.get(), frame_of(op_map("lock")));
        auto reply = scm_rights::recv_frame(c.get());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body.size(), 30u);
    }

    auto second = listen::establish();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), listen::ListenError::InUse);
    {
        const UniqueFd c = connect_client();
        send_bytes(c.get(), frame_of(op_map("lock")));
        EXPECT_TRUE(scm_rights::recv_frame(c.get())) << "the first instance still answers";
    }

    ::shutdown(listen_fd, SHUT_RDWR);
    server.join();
    {
        std::lock_guard g(handler->m);
        EXPECT_EQ(handler->ops, (std::vector<std::size_t>{2, 2}));
        EXPECT_EQ(handler->pid, ::getpid());
    }
    established->guard.unlink();
    EXPECT_FALSE(std::filesystem::exists(sock));
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace zorv_app::ipc
