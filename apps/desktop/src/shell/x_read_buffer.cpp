#include "shell/x_read_buffer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>

namespace zorv_app::shell {

namespace {

// The connection reads at most 4 KiB at a time into its buffer; a reply of twice that arrives in one piece
// and fills all of it.
constexpr int filler_bytes = 8192;

} // namespace

void overwrite_x_read_buffer() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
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
    static const std::array<unsigned char, filler_bytes> zeros{};
    XChangeProperty(x, window, property, XA_CARDINAL, 8, PropModeReplace, zeros.data(), filler_bytes);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Read back and deleted in one request; the reply is what covers the buffer.
    if (XGetWindowProperty(x, window, property, 0, filler_bytes / 4, True, AnyPropertyType, &type, &format,
                           &items, &left, &data) == Success &&
        data != nullptr) {
        XFree(data);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace zorv_app::shell
