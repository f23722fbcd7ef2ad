// Portable pieces of the desktop program: the status-bar icons, their square and their pixmap, the
// version and the shell context, and the one-instance lock.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "startup/run.hpp"
#include "startup/instance_lock.hpp"
#include "test_process.hpp"
#include "tray/icon.hpp"

namespace {

using namespace zorv_app;

std::array<std::uint8_t, 4> pixel(const tray::IconImage& image, std::size_t row, std::size_t column) {
    const std::size_t at = (row * image.width + column) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(TrayIcon, PixelsOfBothIcons) {
    const auto locked = tray::tray_icon_image(tray::TRAY_LOCKED);
    const auto unlocked = tray::tray_icon_image(tray::TRAY_UNLOCKED);
    for (const auto* image : {&locked, &unlocked}) {
        EXPECT_EQ(image->width, 22u);
        EXPECT_EQ(image->height, 18u);
        EXPECT_EQ(image->rgba.size(), 1584u);
    }
    using Px = std::array<std::uint8_t, 4>;
    struct Case {
        const tray::IconImage* image;
        std::size_t row, column;
        Px expected;
    };
    const Px opaque{0, 0, 0, 255}, clear{0, 0, 0, 0};
    for (const auto& c : {Case{&locked, 1, 2, opaque}, Case{&unlocked, 1, 2, clear}, Case{&locked, 0, 0, clear},
                          Case{&locked, 15, 19, opaque}, Case{&unlocked, 0, 4, opaque}, Case{&unlocked, 3, 2, opaque},
                          Case{&locked, 8, 10, clear}}) {
        EXPECT_EQ(pixel(*c.image, c.row, c.column), c.expected) << c.row << "," << c.column;
    }
    for (std::size_t column = 0; column < 22; ++column) EXPECT_EQ(pixel(unlocked, 2, column), clear);
}

TEST(TrayIcon, PixmapKeepsTheAlphaInLightGrey) {
    const auto image = tray::tray_icon_image(tray::TRAY_LOCKED);
    const auto argb = tray::status_item_pixmap(image);
    ASSERT_EQ(argb.size(), image.rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        EXPECT_EQ(argb[i], image.rgba[i + 3]);
        EXPECT_EQ(argb[i + 1], 0xd0);
        EXPECT_EQ(argb[i + 3], 0xd0);
    }
    EXPECT_EQ(tray::tooltip_locked.size(), 15u);
    EXPECT_EQ(tray::tooltip_unlocked.size(), 17u);
}

TEST(TrayIcon, TheArtIsCentredInASquare) {
    for (const auto* art : {&tray::TRAY_LOCKED, &tray::TRAY_UNLOCKED}) {
        const auto image = tray::tray_icon_image(*art);
        const auto square = tray::squared(image);
        // 22 x 18 in the middle of 22 x 22: two clear rows above and two below.
        ASSERT_EQ(square.width, 22u);
        ASSERT_EQ(square.height, 22u);
        ASSERT_EQ(square.rgba.size(), 22u * 22u * 4u);
        for (std::size_t row = 0; row < 22; ++row) {
            for (std::size_t column = 0; column < 22; ++column) {
                const bool inside = row >= 2 && row < 20;
                const std::array<std::uint8_t, 4> clear{0, 0, 0, 0};
                EXPECT_EQ(pixel(square, row, column), inside ? pixel(image, row - 2, column) : clear)
                    << row << "," << column;
            }
        }
    }
    // A square image stays as it is.
    const auto once = tray::squared(tray::tray_icon_image(tray::TRAY_LOCKED));
    EXPECT_EQ(tray::squared(once).rgba, once.rgba);
}

TEST(ShellContext, VersionComesFromTheBuildAndParses) {
    EXPECT_EQ(run::app_version(), "1.0.1");
    const auto context = run::generate_context_on_startup_thread();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->version_patch, 1u);
    EXPECT_EQ(context->identifier, "wemblo.zorv.desktop");
    EXPECT_EQ(context->window.width, 1100);
    EXPECT_EQ(context->window.height, 720);
    for (const char* bad : {"1.0", "1.0.1.2", "01.0.1", "1.a.1", "", "1..1"}) {
        EXPECT_FALSE(run::parse_version(bad).has_value()) << bad;
    }
}

TEST(InstanceLock, ASecondHolderIsRefusedUntilTheFirstEnds) {
    zorv_core::test::ScratchDir scratch;
    const auto dir = scratch.path() / "data" / "wemblo.zorv.desktop";
    auto first = runtime::InstanceLock::acquire(dir);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // flock is per open file: another process is refused while this one holds it.
    const pid_t child = ::fork();
    if (child == 0) {
        const auto second = runtime::InstanceLock::acquire(dir);
        ::_exit(!second && second.error().kind == runtime::InstanceLockError::Kind::HeldElsewhere ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    { auto released = std::move(*first); }
    EXPECT_TRUE(runtime::InstanceLock::acquire(dir).has_value());
}

// A lock that cannot be taken says why, so the program can stop with a message rather than run
// without it.
TEST(InstanceLock, ALockThatCannotBeTakenIsUnavailableWithItsReason) {
    zorv_core::test::ScratchDir scratch;
    const auto file = scratch.path() / "a-file";
    std::ofstream(file) << "x";
    const auto refused = runtime::InstanceLock::acquire(file / "wemblo.zorv.desktop");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, runtime::InstanceLockError::Kind::Unavailable);
    EXPECT_EQ(refused.error().reason, "Not a directory");
}

// The running program takes a second start's request to show its window and answers it; with nobody
// serving the directory the request is not taken.
TEST(InstanceLock, ASecondStartAsksTheRunningOneToShowItself) {
    zorv_core::test::ScratchDir scratch;
    const auto dir = scratch.path() / "data";
    auto held = runtime::InstanceLock::acquire(dir);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(runtime::ask_running_to_show(dir));

    std::atomic<int> shown{0};
    {
        auto serving = runtime::serve_show_requests(dir, [&shown] { ++shown; });
        ASSERT_TRUE(serving.has_value());
        EXPECT_TRUE(runtime::ask_running_to_show(dir));
        EXPECT_TRUE(runtime::ask_running_to_show(dir));
        EXPECT_EQ(shown.load(), 2);
        // Anything but the request is let go without showing.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / runtime::instance_socket_name).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, "quit\n", 5, MSG_NOSIGNAL), 5);
        char answer = 0;
        EXPECT_EQ(::recv(fd, &answer, 1, 0), 0);
        ::close(fd);
        EXPECT_EQ(shown.load(), 2);
    }
    // The socket goes with the program's guard.
    EXPECT_FALSE(std::filesystem::exists(dir / runtime::instance_socket_name));
    EXPECT_FALSE(runtime::ask_running_to_show(dir));
}

} // namespace
