#include "zorv/agent/eager_receive.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zorv_agent::eager::Receiver;

class EagerReceive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    void TearDown() override {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void put(std::uint8_t byte) const { ASSERT_EQ(::send(fds[1], &byte, 1, MSG_NOSIGNAL), 1); }
    // One byte through `r`, which must be `expected`.
    void take(Receiver& r, std::uint8_t expected) const {
        std::uint8_t got = 0;
        ASSERT_EQ(r.receive(fds[0], &got, 1), 1);
        EXPECT_EQ(got, expected);
    }

    int fds[2] = {-1, -1};
};

TEST_F(EagerReceive, BytesAreReceivedWhetherTheyComeWhileAskingOrLongAfter) {
    Receiver r(200us);
    put(1);
    take(r, 1);
    EXPECT_GT(r.spell(), 0ns) << "bytes found while asking keep the asking on";
    EXPECT_LE(r.spell(), 200us);

    // Bytes that come long after the spell are still received, by the blocking wait that follows it.
    std::thread late([this] {
        std::this_thread::sleep_for(30ms);
        put(2);
    });
    take(r, 2);
    late.join();
    EXPECT_EQ(r.spell(), 0ns) << "a spell that found nothing stops the asking";

    // The end of the stream and the socket's receive time-out come through as recv() gives them.
    const timeval limit{0, 100'000};
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    std::uint8_t b = 0;
    errno = 0;
    EXPECT_EQ(r.receive(fds[0], &b, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    ::close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(r.receive(fds[0], &b, 1), 0);
}

TEST_F(EagerReceive, AskingResumesOnlyAfterQuickExchangesAndNotForAQuietPeer) {
    Receiver r(200us);
    std::thread late([this] {
        std::this_thread::sleep_for(30ms);
        put(1);
    });
    take(r, 1);
    late.join();
    ASSERT_EQ(r.spell(), 0ns);

    // A quiet peer (every byte long after the receive started) never turns the asking back on.
    for (std::uint8_t i = 0; i < 3; ++i) {
        std::thread quiet([this, i] {
            std::this_thread::sleep_for(10ms);
            put(i);
        });
        take(r, i);
        quiet.join();
        EXPECT_EQ(r.spell(), 0ns) << int{i};
    }

    // A peer in a quick exchange (the bytes already there) turns it back on after a few receives, and
    // a spell never exceeds the longest one.
    int receives = 0;
    while (r.spell() == 0ns && receives < 1000) {
        put(7);
        take(r, 7);
        ++receives;
    }
    EXPECT_GT(r.spell(), 0ns);
    EXPECT_LE(r.spell(), 200us);
    EXPECT_LE(receives, 256);
}

} // namespace
