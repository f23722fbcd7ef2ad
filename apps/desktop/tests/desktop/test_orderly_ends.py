#!/usr/bin/env python3
"""Every orderly end of the real program leaves nothing of its run beside the vault or in the runtime
directory: the vault's lock file ("vault.zorv.lock" beside the vault in the data directory) and both socket
files are gone after Ctrl+Q (the menu's Quit), SIGTERM, SIGINT, SIGHUP, a shutdown request on the control
socket, and the window closed while there is no status-bar item (closing then quits), with the vault
unlocked and with it locked again; every one ends with status 0. ("Quit Zorv" of the status-bar item is
in test_tray.) The real program runs as a user of its own under a virtual X server with a private bus."""

import os
import signal
import time
import unittest

from desktop_harness import PASSWORD, OtherUser, Session, wait_until
from test_process_hardening import Running, key
from ctl_client import UNIT  # noqa: E402

ENDS = ("Ctrl+Q", "SIGTERM", "SIGINT", "SIGHUP", "shutdown request", "window closed")
SOCKETS = ("ctl.sock", "agent.sock")
LOCK_FILE = "vault.zorv.lock"


class OrderlyEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        cls.session.make_vault(path=os.path.join(cls.session.data_dir, "vault.zorv"))
        cls.runtime = os.path.join(cls.session.dirs["runtime"], "zorv")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.user.close()

    def left(self):
        """The run's own files still in place: the vault's lock file and the socket files."""
        return ([LOCK_FILE] if os.path.lexists(os.path.join(self.session.data_dir, LOCK_FILE)) else []) + [
            name for name in SOCKETS if os.path.lexists(os.path.join(self.runtime, name))]

    def end(self, r, how):
        """Ends the program the way named; a key a loaded machine lost is pressed again."""
        if how.startswith("SIG"):
            os.kill(r.pid, getattr(signal, how))
        elif how == "shutdown request":
            self.assertEqual(r.ctl({"op": "shutdown"}), UNIT)
        else:
            keys = "ctrl+q" if how == "Ctrl+Q" else "alt+F4"
            for _attempt in range(3):
                r.focus()
                key(r.env, keys)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and r.program.proc.poll() is None:
                    time.sleep(0.2)
                if r.program.proc.poll() is not None:
                    break
        self.assertEqual(r.program.proc.wait(timeout=30), 0)

    def test_every_orderly_end_leaves_no_lock_file_and_no_socket(self):
        for how in ENDS:
            for locked_again in (False, True):
                with self.subTest(end=how, vault="locked again" if locked_again else "unlocked"):
                    # Each case stands alone: a lock file an earlier failed case left, held by no one, goes.
                    if os.path.lexists(os.path.join(self.session.data_dir, LOCK_FILE)):
                        os.unlink(os.path.join(self.session.data_dir, LOCK_FILE))
                    r = Running(self.session)
                    try:
                        wait_until(lambda: self.left() == list(SOCKETS), 20, "both sockets")
                        self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
                        # Held while the vault is open, or its absence after the end would prove nothing.
                        self.assertEqual(self.left(), [LOCK_FILE, *SOCKETS])
                        if locked_again:
                            self.assertEqual(r.ctl({"op": "lock"}), UNIT)
                        self.end(r, how)
                    finally:
                        r.end()
                    self.assertEqual(self.left(), [])


if __name__ == "__main__":
    unittest.main()
