#!/usr/bin/env python3
"""What another process of the same user can take from the window program's KeePass key derivations:
nothing.

The window program's page cannot be driven from outside (its channel is sealed), so the shell's fixture
program runs instead: the same `desktop_main`, with a page that runs typed commands. It runs as a user of
its own under a virtual X server with a private bus; once its vault is open, a watcher of that same user
(same_user_watcher.py) tries to trace and to open /proc/PID/fd/0, fd/1 and mem of every process of the
user it sees, at once and again while each lives. Five previews of a KeePass database whose Argon2id is
above the work given to a worker run while it watches: the first chooses the file in the toolkit's file
panel, the others reuse it. No try succeeds against the program or any process below it, among them its
derivation service and the five workers, which the watcher saw and tried. WebKit's own processes are
left out: they start as programs of their own (dumpable until the page's guard closes the web process,
and the network process stays so), which the README tells. Against a control process of the same user
every try succeeds."""

import os
import sys
import time
import unittest

from desktop_harness import PASSWORD, OtherUser, Program, Session, run, wait_until

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import argon2_kdbx  # noqa: E402
from argon2_kdbx import MIB  # noqa: E402
from same_user_watcher import Watcher, check  # noqa: E402

DB_PASSWORD = "kdbx & <password>"
PREVIEWS = 5


class KdfIsolation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        vault, _ = cls.session.make_vault(path=os.path.join(cls.session.data_dir, "vault.zorv"))
        home = cls.session.dirs["home"]
        # 64 MiB over 5 passes: above the work that goes to a worker.
        cls.db = argon2_kdbx.write(os.path.join(home, "id.kdbx"), DB_PASSWORD, "argon2id", 64 * MIB, 5, 2,
                                   "From KeePass")
        os.chown(cls.db, cls.user.uid, cls.user.gid)
        cls.program = Program(cls.session, env={"ZORV_VAULT": vault})
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 60, "the fixture page")
        assert cls.program.type_command("open_vault", {"password": PASSWORD})["ok"]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()
        cls.user.close()

    def choose_in_panel(self):
        """Types the database's path into the toolkit's file panel "Import KeePass" and chooses it."""
        env = self.program.env
        panel = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Import KeePass$", env=env,
                                       check=False).stdout.split(), 60, "the file panel")[0]
        run("xdotool", "windowactivate", "--sync", panel, env=env, check=False)
        time.sleep(0.3)
        run("xdotool", "key", "--delay", "60", "ctrl+l", env=env)
        run("xdotool", "type", "--delay", "12", "--", self.db, env=env)
        time.sleep(0.3)
        run("xdotool", "key", "Return", env=env)

    def preview(self, first):
        args = {"format": "keepass", "password": DB_PASSWORD, "withKeyfile": False, "reuseFile": not first}
        self.program.type_line("parse_import_preview", args, timeout=120)
        if first:
            self.choose_in_panel()
        return self.program.wait_for(lambda r: r.get("kind") == "answer" and r.get("cmd") == "parse_import_preview",
                                     120, "the preview's answer")["answer"]

    def test_no_process_of_the_user_reaches_the_derivation(self):
        watcher = Watcher(self.user.popen_args())
        try:
            for i in range(PREVIEWS):
                answer = self.preview(first=i == 0)
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["value"]["total_items"], 1)
        finally:
            records = watcher.stop()
        check(self, records, self.program.pid(), watcher.control.pid, PREVIEWS, leave_out=("WebKit",))


if __name__ == "__main__":
    unittest.main()
