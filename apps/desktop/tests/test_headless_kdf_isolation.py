#!/usr/bin/env python3
"""What another process of the same user can take from zorv-headless's KeePass key derivations: nothing.

zorv-headless runs as a user of its own; once it is up, a watcher of that same user (same_user_watcher.py)
tries to trace and to open /proc/PID/fd/0, fd/1 and mem of every process of the user it sees, at once and
again while each lives. Five previews of a KeePass database whose Argon2id is above the work given to a
worker run while it watches. No try succeeds against the program or any process below it, among them
its derivation service and the five workers, which the watcher saw and tried; against a control process
of the same user every try succeeds."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop"))
import argon2_kdbx  # noqa: E402
from argon2_kdbx import MIB  # noqa: E402
from desktop_harness import other_user_folder  # noqa: E402
from headless_client import Headless  # noqa: E402
from same_user_watcher import Watcher, check  # noqa: E402

PASSWORD = "correct horse battery staple"
DB_PASSWORD = "kdbx & <password>"
PREVIEWS = 5


class HeadlessKdfIsolation(unittest.TestCase):
    def setUp(self):
        self.user, folder = other_user_folder(self)
        self.dir = os.path.join(folder, "home")
        os.mkdir(self.dir, 0o700)
        # 64 MiB over 5 passes: above the work that goes to a worker.
        self.db = argon2_kdbx.write(os.path.join(self.dir, "id.kdbx"), DB_PASSWORD, "argon2id", 64 * MIB, 5, 2,
                                    "From KeePass")
        for path in (self.dir, self.db):
            os.chown(path, self.user.uid, self.user.gid)
        as_user = ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--clear-groups", "--"]
        self.shell = Headless("--vault", os.path.join(self.dir, "vault.zorv"), "--floor-kdf", launcher=as_user,
                              env=dict(os.environ, HOME=self.dir, TMPDIR=self.dir))
        self.addCleanup(self.shell.stop)
        self.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})

    def test_no_process_of_the_user_reaches_the_derivation(self):
        watcher = Watcher(self.user.popen_args())
        try:
            for _ in range(PREVIEWS):
                self.shell.control("POST", "open-panel", {"answers": [self.db]})
                preview = self.shell.ok("parse_import_preview", {
                    "format": "keepass", "password": DB_PASSWORD, "withKeyfile": False, "reuseFile": False})
                self.assertEqual(preview["total_items"], 1)
        finally:
            records = watcher.stop()
        check(self, records, self.shell.proc.pid, watcher.control.pid, PREVIEWS)


if __name__ == "__main__":
    unittest.main()
