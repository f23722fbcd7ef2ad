#pragma once
// What the connection to the X server keeps of the replies it read. Text pasted into the page arrives as
// such a reply (the clipboard owner's text, read from a property of our window), and the connection reads
// into a buffer of its own, whose bytes stay there until later reads happen to cover them: the small
// events that follow cover only its start.

namespace zorv_app::shell {

// Covers the whole read buffer of the toolkit's X connection with a reply of zeros; nothing on a display
// other than X11. Main thread.
void overwrite_x_read_buffer();

} // namespace zorv_app::shell
