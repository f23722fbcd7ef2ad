#include "shell/x_read_buffer.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <sys/ioctl.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace zorv_app::shell {

namespace {

// The connection reads at most 4 KiB at a time into its buffer; a reply of twice that, read once all of
// it has arrived, fills all of it.
constexpr std::uint32_t filler_bytes = 8192;
constexpr int reply_header_bytes = 32;

// The X library's handle on its connection's XCB side; its development files are not installed
// everywhere, the library itself is loaded with the toolkit's.
xcb_connection_t* xcb_side(Display* x) {
    using Getter = xcb_connection_t* (*)(Display*);
    static const auto get = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "XGetXCBConnection"));
    return get != nullptr ? get(x) : nullptr;
}

// Until the socket holds at least `bytes` unread, or half a second passed: the server writes a large
// reply in pieces, and a read that finds only the first leaves the rest of the buffer as it was.
void wait_for_unread(int fd, int bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int unread = 0;
    while (ioctl(fd, FIONREAD, &unread) == 0 && unread < bytes &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void overwrite_x_read_buffer() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    xcb_connection_t* c = xcb_side(x);
    if (c == nullptr) return;
    // The property lives on an unmapped window of our own that nobody else watches, so no other client
    // hears of its changes. Made once and kept.
    static Window window = None;
    static Atom property = None;
    gdk_x11_display_error_trap_push(display);
    if (window == None) {
        XSetWindowAttributes unused{};
        window =
            XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &unused);
        property = XInternAtom(x, "_ZORV_ZEROS", False);
    }
    XFlush(x);
    static const std::array<unsigned char, filler_bytes> zeros{};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        static_cast<xcb_atom_t>(property), XCB_ATOM_CARDINAL, 8, filler_bytes, zeros.data());
    // Read back and deleted in one request; the reply is what covers the buffer.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 1, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                         XCB_GET_PROPERTY_TYPE_ANY, 0, filler_bytes / 4);
    xcb_flush(c);
    wait_for_unread(xcb_get_file_descriptor(c), reply_header_bytes + static_cast<int>(filler_bytes));
    std::free(xcb_get_property_reply(c, cookie, nullptr));
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace zorv_app::shell
