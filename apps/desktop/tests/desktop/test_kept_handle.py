#!/usr/bin/env python3
"""A process of the program's own user that traces nothing but keeps /proc/PID/mem of the real window
program and of its page's web processes: the keeper testtool (kept_handles.py) runs as that user before
the program starts, polls /proc and opens the maps, pagemap and mem of every process named "zorv" or
"WebKitWebProces" for as long as the kernel lets it, and keeps the last descriptors.

Where tracing is unrestricted (no Yama, or ptrace_scope 0): it opens the program while its loader maps the
image the program started itself again with, and the page's web process before its guard closes it. Both
then close themselves as always (a new open is refused), and the program runs; yet through the kept
descriptors, once the password has been typed into the page, the program's memory holds the item's
password and the page's the main password. A lock replaces the page's web process: the keeper, still
running, opens the new one too before its guard closes it, and reads the main password typed into it at
the next unlock. Where the kernel restricts tracing (ptrace_scope 1 or more), the keeper is refused from
the start and keeps nothing of the program or of its page. Each test skips on the kernel it does not
describe.

Whatever the kernel, on an X11 session another client of the user, with no window and no focus, reads the
password typed into the lock screen from the server's raw key events (testtools/raw_keys.c).

The program runs as a user of its own under a virtual X server with a private bus; the password is typed
into the page with xdotool, as the hardening test does."""

import os
import select
import subprocess
import sys
import unittest

from desktop_harness import BUILD_DIR, PASSWORD, OtherUser, Session, wait_until
from test_process_hardening import ITEM, SECRET, Running

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kept_handles import Keeper, tracing_unrestricted, utf8_and_utf16  # noqa: E402

RAW_KEYS = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_raw_keys")
NEEDLES = {**utf8_and_utf16("main password", PASSWORD), **utf8_and_utf16("item password", SECRET)}


def names_found(record):
    """The needles' names found, whichever encoding."""
    return {name.removesuffix(" as UTF-16") for name in record["found"]}


class KeptHandle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unrestricted = tracing_unrestricted()
        if cls.unrestricted is None:
            raise unittest.SkipTest("the kernel's ptrace_scope does not read as 0 to 3")
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        cls.session.make_vault(items=[ITEM], path=os.path.join(cls.session.data_dir, "vault.zorv"))
        # Running before the program starts, as the README's process of the user is.
        cls.keeper = Keeper(cls.user.popen_args(), "zorv", "WebKitWebProces")
        cls.running = Running(cls.session)
        cls.running.drawn()

    @classmethod
    def tearDownClass(cls):
        cls.running.program.stop()
        cls.keeper.close()
        cls.session.close()
        cls.user.close()

    def unrestricted_only(self):
        if not self.unrestricted:
            self.skipTest("this kernel restricts tracing (ptrace_scope 1 or more): test_1 is its")

    def kept_and_closed(self, pid):
        """The keeper's record of the process: it kept descriptors, and a later open was refused."""
        kept = self.keeper.kept()
        self.assertIn(pid, kept, f"the keeper never opened process {pid}; it kept {kept}")
        self.assertTrue(kept[pid]["refused"], f"process {pid} never closed itself: {kept[pid]}")
        return kept[pid]

    def test_1_where_tracing_is_restricted_the_user_opens_neither_the_program_nor_its_page(self):
        if self.unrestricted:
            self.skipTest("this kernel does not restrict tracing (no Yama, or ptrace_scope 0): tests 2 and 3 are "
                          "its")
        kept = self.keeper.kept()
        for pid in (self.running.pid, *self.running.web_processes()):
            self.assertNotIn(pid, kept, "a process of the user opened the memory of one of the program's processes")

    def test_2_a_handle_kept_from_the_start_reads_the_program_and_the_page_after_the_unlock(self):
        self.unrestricted_only()
        r = self.running
        self.kept_and_closed(r.pid)
        [page] = r.web_processes()
        self.kept_and_closed(page)
        r.unlock_by_typing(PASSWORD)
        # The page's process goes on holding the typed password for a while; what matters is that the kept
        # descriptors read it at all once both processes have long closed themselves.
        found = wait_until(lambda: self.both(r.pid, page), 30, "the secrets through the kept descriptors")
        self.assertIn("item password", found[r.pid], found)
        self.assertIn("main password", found[page], found)

    def test_3_a_handle_to_the_page_after_a_lock_reads_what_is_typed_into_it(self):
        self.unrestricted_only()
        r = self.running
        if r.state() != "unlocked":
            r.unlock_by_typing(PASSWORD)
        old = r.lock_with_ctrl_l()
        r.wait_for_new_page(old)
        [page] = r.web_processes()
        kept = self.kept_and_closed(page)
        # The page before the lock has ended: what its descriptors held is gone with it.
        gone = self.keeper.search(NEEDLES)
        self.assertTrue(all(not gone[p]["readable"] for p in old if p in gone), gone)
        r.unlock_by_typing(PASSWORD)
        found = wait_until(lambda: self.both(page), 30, "the password typed into the new page")
        self.assertIn("main password", found[page], f"{found}; the new page was openable for {kept['openable_ms']} ms")

    def test_4_on_x11_another_client_reads_the_password_typed_into_the_page(self):
        r = self.running
        if r.state() == "unlocked":
            r.wait_for_new_page(r.lock_with_ctrl_l())
        reader = subprocess.Popen([RAW_KEYS], env=r.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  **self.user.popen_args())
        try:
            ready, _, _ = select.select([reader.stdout], [], [], 30)
            self.assertEqual(reader.stdout.readline().strip() if ready else b"", b"listening",
                             "the raw key reader did not start")
            r.unlock_by_typing(PASSWORD)
        finally:
            reader.terminate()
            typed, err = reader.communicate(timeout=30)
        self.assertIn(PASSWORD.encode(), typed, err)

    def both(self, *pids):
        """{pid: names found} through the kept descriptors, once every one of `pids` shows something."""
        found = self.keeper.search(NEEDLES)
        out = {pid: names_found(found[pid]) for pid in pids if pid in found}
        return out if all(out.get(pid) for pid in pids) else None


if __name__ == "__main__":
    unittest.main()
