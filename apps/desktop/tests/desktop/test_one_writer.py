#!/usr/bin/env python3
"""The window program and zorv-headless over one vault, each with its own runtime directory: while the
window program has the vault open the headless shell's unlock answers "storage" with the reason
"vault_in_use" and writes nothing, and the other way round (the window program's control socket answers
"storage", a code of its table) once the window program has locked; nothing either saved is lost. A
save of the window program is refused ("storage") once another tool has put an older copy of the vault
in place. The window program is driven over its control socket."""

import os
import shutil
import sys
import tempfile
import unittest

from desktop_harness import PASSWORD, Program, Session, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ctl_client import UNIT, ControlClient, err, payload  # noqa: E402
from headless_client import Headless  # noqa: E402


def login(title):
    return {"kind": "login", "title": title, "tags": [], "fields": [
        {"kind": "secret", "name": "password", "value": "pw-" + title}]}


class WindowProgramBesideHeadless(unittest.TestCase):
    """One program run; the steps build on each other in order."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.vault, _ = cls.session.make_vault(items=[login("made first")])
        cls.program = Program(cls.session, real=True, env={"ZORV_VAULT": cls.vault, "ZORV_SKIP_MITM_TRUST": "1"})
        cls.ctl_path = os.path.join(cls.session.env["XDG_RUNTIME_DIR"], "zorv", "ctl.sock")
        wait_until(lambda: os.path.exists(cls.ctl_path) or cls.program.proc.poll() is not None, 60, "ctl.sock")
        if cls.program.proc.poll() is not None:
            raise RuntimeError(f"the program ended with {cls.program.proc.returncode}: {cls.program.proc.stderr.read()}")
        # The headless shell runs as if started from another session: a runtime directory of its own.
        cls.other_runtime = tempfile.mkdtemp(prefix="zr", dir="/tmp")
        cls.headless = Headless("--vault", cls.vault, "--floor-kdf",
                                env=dict(cls.session.env, XDG_RUNTIME_DIR=cls.other_runtime))

    @classmethod
    def tearDownClass(cls):
        cls.headless.stop()
        cls.program.stop()
        shutil.rmtree(cls.other_runtime, True)
        cls.session.close()

    def client(self):
        c = ControlClient(self.ctl_path)
        self.addCleanup(c.close)
        return c

    def titles(self, c):
        return sorted(i["title"] for i in payload(c.call({"op": "item_meta"}))["items"])

    def vault_bytes(self):
        with open(self.vault, "rb") as f:
            return f.read()

    def test_01_the_vault_is_open_in_one_program_at_a_time(self):
        c = self.client()
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(c.call({"op": "upsert", "item": login("by the window")}), UNIT)
        before = self.vault_bytes()
        self.assertEqual(self.headless.invoke("open_vault", {"password": PASSWORD}),
                         (False, {"code": "storage", "reason": "vault_in_use"}))
        self.assertEqual(self.vault_bytes(), before)

        self.assertEqual(c.call({"op": "lock"}), UNIT)
        self.headless.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), err("storage"))
        self.headless.ok("create_item", {"draft": login("by the headless shell")})
        self.headless.ok("lock_vault")

        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(self.titles(c), ["by the headless shell", "by the window", "made first"])

    def test_02_a_save_over_a_file_another_tool_put_back_is_refused(self):
        c = self.client()
        older = os.path.join(self.session.tmp.name, "older.zorv")
        shutil.copyfile(self.vault, older)
        self.assertEqual(c.call({"op": "upsert", "item": login("after the copy")}), UNIT)
        staged = self.vault + ".restored"
        shutil.copyfile(older, staged)
        os.rename(staged, self.vault)

        self.assertEqual(c.call({"op": "upsert", "item": login("would overwrite")}), err("storage"))
        with open(older, "rb") as f:
            self.assertEqual(self.vault_bytes(), f.read())
        # A fresh open reads the copy that was put back; its saves go through again.
        self.assertEqual(c.call({"op": "lock"}), UNIT)
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(c.call({"op": "upsert", "item": login("after reopening")}), UNIT)
        self.assertEqual(self.titles(c), ["after reopening", "by the headless shell", "by the window", "made first"])


if __name__ == "__main__":
    unittest.main()
