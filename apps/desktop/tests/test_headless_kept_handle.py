#!/usr/bin/env python3
"""A process of the program's own user that traces nothing but keeps /proc/PID/mem of zorv-headless: the
keeper testtool (kept_handles.py) runs as that user before the program starts, polls /proc and opens the
program's maps, pagemap and mem for as long as the kernel lets it, and keeps the last descriptors.

Where tracing is unrestricted (no Yama, or ptrace_scope 0), it opens them while the loader maps the
program, before the program makes itself not dumpable (on a loaded machine the keeper may miss that
moment, a millisecond or two: the program is then started again, up to five times, as such a process could
wait for the next start). The program then closes itself as always: its
/proc/PID/mem belongs to root, a new open by the user is refused (by the keeper too), and its own checks
(PR_GET_DUMPABLE, TracerPid) pass, so it runs. Yet the kept descriptors read the vault created and the
item saved afterwards, as the README says. Where the kernel restricts tracing (ptrace_scope 1 or more),
the keeper is refused from the start and keeps nothing. Each test skips on the kernel it does not
describe."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop"))
from desktop_harness import other_user_folder  # noqa: E402
from headless_client import Headless  # noqa: E402
from kept_handles import Keeper, tracing_unrestricted, utf8_and_utf16  # noqa: E402

PASSWORD = "Quokka-Marmalade-Zeppelin-4471"
SECRET = "Ocelot-Sextant-Quince-6620"


# A small program is dumpable for a millisecond or two while the loader maps it, which a machine under load
# can leave the keeper no time to use: it is started again, as a process of the user can wait for the next
# start, up to this many times.
STARTS = 5


class KeptHandle(unittest.TestCase):
    def setUp(self):
        self.unrestricted = tracing_unrestricted()
        if self.unrestricted is None:
            self.skipTest("the kernel's ptrace_scope does not read as 0 to 3")
        self.user, folder = other_user_folder(self)
        self.dir = os.path.join(folder, "home")
        os.mkdir(self.dir, 0o700)
        os.chown(self.dir, self.user.uid, self.user.gid)
        # Running before the program starts, as the README's process of the user is.
        self.keeper = Keeper(self.user.popen_args(), "zorv-headless")
        self.addCleanup(self.keeper.close)

    def start(self):
        """The program started as the user; gives its process id once it has closed itself as it always
        does, its own checks seeing nothing amiss."""
        as_user = ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--clear-groups", "--"]
        self.shell = Headless("--vault", os.path.join(self.dir, "vault.zorv"), "--floor-kdf", launcher=as_user,
                              env=dict(os.environ, HOME=self.dir, TMPDIR=self.dir))
        self.addCleanup(self.shell.stop)
        pid = self.shell.proc.pid
        self.assertEqual(self.shell.control("GET", "process")["dumpable"], 0)
        self.assertEqual(os.stat(f"/proc/{pid}/mem").st_uid, 0)
        attempt = subprocess.run(["/usr/bin/python3", "-c", f"open('/proc/{pid}/mem', 'rb')"],
                                 capture_output=True, text=True, timeout=30, **self.user.popen_args())
        self.assertIn("PermissionError", attempt.stderr)
        return pid

    def save_an_item(self):
        self.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        self.shell.ok("create_item", {"draft": {"kind": "login", "title": "Alpha", "tags": [], "fields": [
            {"kind": "text", "name": "username", "value": "ann"},
            {"kind": "secret", "name": "password", "value": SECRET}]}})

    def test_where_tracing_is_unrestricted_a_handle_kept_from_the_start_reads_the_open_vault(self):
        if not self.unrestricted:
            self.skipTest("this kernel restricts tracing (ptrace_scope 1 or more): the other test is its")
        for _start in range(STARTS):
            pid = self.start()
            kept = self.keeper.kept().get(pid)
            if kept:
                break
            self.shell.stop()
        self.assertIsNotNone(kept, f"the keeper never opened the program's memory while it started, {STARTS} starts")
        # Opens went through while the program started, and were refused once it had closed itself.
        self.assertTrue(kept["refused"], kept)
        self.save_an_item()
        found = self.keeper.search(utf8_and_utf16("item password", SECRET))[pid]
        self.assertTrue(found["readable"], found)
        self.assertIn("item password", found["found"], found)

    def test_where_tracing_is_restricted_the_user_cannot_open_the_program_at_all(self):
        if self.unrestricted:
            self.skipTest("this kernel does not restrict tracing (no Yama, or ptrace_scope 0): the other test is "
                          "its")
        pid = self.start()
        self.save_an_item()
        self.assertNotIn(pid, self.keeper.kept(), "a process of the user opened the program's memory")


if __name__ == "__main__":
    unittest.main()
