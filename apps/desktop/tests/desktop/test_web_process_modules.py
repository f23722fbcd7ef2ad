#!/usr/bin/env python3
"""Only the program's own module is loaded into the page's web process. WebKit loads every module of the
folder the program names for it; run from the build tree that folder is "web-process" in the runtime
directory's "zorv", which any process of the user can write. A module planted there (a library built here
whose constructor appends its process id to a marker file) is never loaded, whether it was there before
the program started or was put there while the program ran, before the lock that starts the next web
process: the page is not started, the program says why on standard error and in the window, and the vault
still unlocks over the control socket and locks from the menu (Ctrl+L) with no page at all.

The real program runs as a user of its own under a virtual X server with a private bus. The screen it shows
instead of the page is kept as a screenshot in the build directory."""

import os
import shutil
import subprocess
import unittest

from desktop_harness import BUILD_DIR, PASSWORD, other_user_session, run, screenshot, wait_until
from test_process_hardening import Running
from ctl_client import UNIT  # noqa: E402

PLANTED_SOURCE = r"""
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void) {
    FILE* marker = fopen(MARKER, "a");
    if (marker != NULL) {
        fprintf(marker, "%d\n", (int)getpid());
        fclose(marker);
    }
}
"""


class PlantedModule(unittest.TestCase):
    def setUp(self):
        self.session = other_user_session(self)
        self.user = self.session.user
        self.folder = os.path.join(self.session.dirs["runtime"], "zorv", "web-process")
        self.marker = os.path.join(self.session.dirs["home"], "planted-ran")
        source = os.path.join(self.session.tmp.name, "planted.c")
        with open(source, "w") as f:
            f.write(PLANTED_SOURCE)
        self.module = os.path.join(self.session.tmp.name, "planted.so")
        run("gcc", "-shared", "-fPIC", "-O1", f'-DMARKER="{self.marker}"', "-o", self.module, source,
            timeout=120)
        os.chmod(self.module, 0o755)
        # Loaded, the module does write its marker, or the marker's absence below would prove nothing.
        load = "import ctypes, sys; ctypes.CDLL(sys.argv[1])"
        loaded = subprocess.run(["/usr/bin/python3", "-c", load, self.module], capture_output=True, text=True,
                                timeout=30, **self.user.popen_args())
        self.assertEqual(loaded.returncode, 0, loaded.stderr)
        self.assertTrue(os.path.exists(self.marker))
        os.unlink(self.marker)

    def plant(self):
        """The module put into the folder by a process of the user."""
        planted = os.path.join(self.folder, "planted.so")
        subprocess.run(["cp", self.module, planted], check=True, timeout=30, **self.user.popen_args())

    def start(self):
        self.log = os.path.join(self.session.tmp.name, "stderr.txt")
        r = Running(self.session, stderr_path=self.log)
        self.addCleanup(r.end)
        return r

    def stderr(self):
        with open(self.log) as f:
            return f.read()

    def check_the_page_was_refused(self, r, shot):
        wait_until(lambda: "did not put there" in self.stderr() or os.path.exists(self.marker), 60,
                   "the refusal on standard error")
        self.assertFalse(os.path.exists(self.marker), "the planted module ran")
        said = self.stderr()
        self.assertIn("the page is not started", said)
        self.assertIn(f'"{self.folder}" holds "planted.so", which Zorv did not put there', said)
        # Its web process went with the page; none takes its place.
        wait_until(lambda: not r.web_processes(), 30, "the refused page's web process to end")
        r.drawn()
        shutil.copy(screenshot(r.env, os.path.join(self.session.tmp.name, "refused.png")),
                    os.path.join(BUILD_DIR, shot))

        # The vault still opens and locks, and no lock starts a page with the module.
        self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(r.state(), "unlocked")
        r.lock_with_ctrl_l()
        self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(r.state(), "unlocked")
        self.assertEqual(r.web_processes(), [])
        self.assertFalse(os.path.exists(self.marker), "the planted module ran")
        # What was planted stays for the user to see.
        self.assertTrue(os.path.exists(os.path.join(self.folder, "planted.so")))

    def test_a_module_planted_before_the_start_is_never_loaded(self):
        for folder in (os.path.dirname(self.folder), self.folder):
            os.mkdir(folder, 0o700)
            os.chown(folder, self.user.uid, self.user.gid)
        self.plant()
        r = self.start()
        self.check_the_page_was_refused(r, "web-process-refused-at-start.png")

    def test_a_module_planted_while_the_program_runs_is_not_loaded_by_the_next_lock(self):
        r = self.start()
        r.drawn()
        page = wait_until(r.web_processes, 30, "the page's web process")
        self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
        self.plant()
        r.lock_with_ctrl_l()
        wait_until(lambda: not set(page) & set(r.web_processes()), 30, "the locked page's web process to end")
        self.check_the_page_was_refused(r, "web-process-refused-at-lock.png")


if __name__ == "__main__":
    unittest.main()
