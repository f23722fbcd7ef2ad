#!/usr/bin/env python3
"""One writer per vault, end to end: two zorv-headless over one vault file, each with a runtime
directory of its own (as two programs started under different environments are). While one has the
vault open the other's unlock, recovery and creation are refused and write nothing: the page's commands
answer "storage" with the reason "vault_in_use", the control socket the code of its table, "storage",
with the cause on the program's log; a vault in a folder others can change is refused alike with
"unsafe_folder". A lock, or the end of the holding process, lets the other in,
and nothing either of them saved is lost. Every orderly end (SIGTERM, SIGINT, SIGHUP, a shutdown request)
of a program with the vault open lets it go and leaves no lock file and no socket file. A save is refused ("storage") once
another tool has put a file of its own at the vault's path, and that file stays. The vault is read back
by the independent Python reader (vault_reader.py)."""

import os
import shutil
import signal
import tempfile
import time
import unittest

from ctl_client import UNIT, ControlClient, err
from headless_client import Headless, read_vault

PASSWORD = "correct horse battery staple"
IN_USE = (False, {"code": "storage", "reason": "vault_in_use"})
UNSAFE = (False, {"code": "storage", "reason": "unsafe_folder"})
# The codes the control socket's clients decode: the application's table and the socket's own.
CONTROL_CODES = {"unlock_failed", "storage", "rebucket_required", "payload_too_large", "calibration",
                 "weak_password", "not_found", "no_such_field", "kind_mismatch", "locked", "biometric_unavailable",
                 "update_offline", "update_signature_invalid", "update_failed", "import_failed",
                 "invalid_threshold", "proxy_bind", "read_only", "unsupported"}


def login(title):
    return {"kind": "login", "title": title, "tags": [], "fields": [
        {"kind": "text", "name": "username", "value": "alice"},
        {"kind": "secret", "name": "password", "value": "pw-" + title}]}


class TwoPrograms(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorv-one-writer-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.vault = os.path.join(self.tmp, "vaults", "vault.zorv")
        self.shells = []

    def start(self, *args):
        """A shell over the vault with a runtime directory of its own (short: it holds socket paths)."""
        run = tempfile.mkdtemp(prefix="zr", dir="/tmp")
        self.addCleanup(shutil.rmtree, run, True)
        env = dict(os.environ, XDG_RUNTIME_DIR=run)
        shell = Headless("--vault", self.vault, "--floor-kdf", *args, env=env)
        shell.ctl = os.path.join(run, "zorv", "ctl.sock")
        self.shells.append(shell)
        self.addCleanup(lambda: shell.proc.poll() is not None or shell.stop())
        return shell

    def vault_bytes(self):
        with open(self.vault, "rb") as f:
            return f.read()

    def titles_on_disk(self):
        return sorted(read_vault(self.vault, PASSWORD, self.tmp)["titles"])

    def assert_control_refuses(self, shell, cause):
        """The control socket's unlock answers "storage", a code of its table, and the program's log
        says why in one line."""
        ctl = ControlClient(shell.ctl)
        self.addCleanup(ctl.close)
        reply = ctl.call({"op": "unlock", "password": PASSWORD})
        self.assertIn(reply["tag"], CONTROL_CODES)
        self.assertEqual(reply, err("storage"))
        want = f'zorv: control socket answered "storage" ({cause}): '
        deadline = time.monotonic() + 5
        while not any(line.startswith(want) for line in shell.log_lines) and time.monotonic() < deadline:
            time.sleep(0.05)
        said = [line for line in shell.log_lines if line.startswith(want)]
        self.assertEqual(len(said), 1, shell.log_lines)
        self.assertNotIn(PASSWORD, "\n".join(shell.log_lines))
        return ctl

    def test_a_held_vault_is_neither_opened_nor_written_by_another_program(self):
        first = self.start("--sockets")
        second = self.start("--sockets")
        shares = first.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})["shares"]
        first.ok("create_item", {"draft": login("by the first")})
        before = self.vault_bytes()

        self.assertEqual(second.invoke("open_vault", {"password": PASSWORD}), IN_USE)
        self.assertEqual(second.invoke("create_vault", {"password": PASSWORD, "k": 2, "n": 3}), IN_USE)
        cards = [" ".join(card["words"] + [card["checksum_word"]]) for card in shares[:2]]
        self.assertEqual(second.invoke("recover_vault", {"shares": cards, "newPassword": "another password"}),
                         IN_USE)
        ctl = self.assert_control_refuses(second, "vault_in_use")
        self.assertFalse(second.ok("vault_status")["unlocked"])
        self.assertEqual(self.vault_bytes(), before)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.vault))), ["vault.zorv", "vault.zorv.lock"])

        # The first locks: the second gets in, and now the first is kept out.
        first.ok("lock_vault")
        self.assertEqual(ctl.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(first.invoke("open_vault", {"password": PASSWORD}), IN_USE)
        second.ok("create_item", {"draft": login("by the second")})
        second.ok("lock_vault")
        self.assertEqual(os.listdir(os.path.dirname(self.vault)), ["vault.zorv"])
        first.ok("open_vault", {"password": PASSWORD})
        first.ok("create_item", {"draft": login("by the first again")})
        self.assertEqual(sorted(i["title"] for i in first.ok("list_items")),
                         ["by the first", "by the first again", "by the second"])
        self.assertEqual(self.titles_on_disk(), ["by the first", "by the first again", "by the second"])

    def test_a_program_that_ends_without_locking_lets_the_vault_go(self):
        first = self.start()
        first.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        second = self.start()
        self.assertEqual(second.invoke("open_vault", {"password": PASSWORD}), IN_USE)
        first.proc.send_signal(signal.SIGKILL)
        self.assertEqual(first.stop(), -signal.SIGKILL)
        second.ok("open_vault", {"password": PASSWORD})
        second.ok("create_item", {"draft": login("after the kill")})
        self.assertEqual(self.titles_on_disk(), ["after the kill"])

    def test_a_vault_in_a_folder_others_can_change_is_refused_with_that_reason(self):
        shell = self.start("--sockets")
        shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        shell.ok("lock_vault")
        before = self.vault_bytes()
        folder = os.path.dirname(self.vault)
        os.chmod(folder, 0o777)
        self.addCleanup(os.chmod, folder, 0o700)
        self.assertEqual(shell.invoke("open_vault", {"password": PASSWORD}), UNSAFE)
        self.assert_control_refuses(shell, "unsafe_folder")
        self.assertFalse(shell.ok("vault_status")["unlocked"])
        self.assertEqual(self.vault_bytes(), before)
        self.assertEqual(os.listdir(folder), ["vault.zorv"])
        os.chmod(folder, 0o700)
        shell.ok("open_vault", {"password": PASSWORD})

    def test_every_orderly_end_lets_the_vault_go_and_removes_its_lock_file(self):
        folder = os.path.dirname(self.vault)
        for how in ("SIGTERM", "SIGINT", "SIGHUP", "shutdown request"):
            with self.subTest(how):
                shell = self.start("--sockets")
                runtime_dir = os.path.dirname(shell.ctl)
                sockets = lambda: sorted(name for name in os.listdir(runtime_dir) if name.endswith(".sock"))
                self.assertEqual(sockets(), ["agent.sock", "ctl.sock"])
                if os.path.exists(self.vault):
                    shell.ok("open_vault", {"password": PASSWORD})
                else:
                    shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
                self.assertEqual(sorted(os.listdir(folder)), ["vault.zorv", "vault.zorv.lock"])
                if how == "shutdown request":
                    ctl = ControlClient(shell.ctl)
                    self.addCleanup(ctl.close)
                    self.assertEqual(ctl.call({"op": "shutdown"}), UNIT)
                else:
                    shell.proc.send_signal(getattr(signal, how))
                self.assertEqual(shell.proc.wait(timeout=30), 0)
                self.assertEqual(shell.stop(), 0)
                self.assertEqual(os.listdir(folder), ["vault.zorv"])
                self.assertEqual(sockets(), [])

    def test_a_save_is_refused_once_another_tool_put_its_file_in_place(self):
        shell = self.start()
        shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        shell.ok("create_item", {"draft": login("saved before the copy")})
        backup = os.path.join(self.tmp, "backup.zorv")
        shutil.copyfile(self.vault, backup)
        shell.ok("create_item", {"draft": login("saved after the copy")})

        # An older copy put back: renamed into place (a new file), or written over the vault file itself.
        for how in ("renamed into place", "written over the file"):
            with self.subTest(how):
                shell.ok("lock_vault")
                shell.ok("open_vault", {"password": PASSWORD})
                shell.ok("create_item", {"draft": login("saved by this session")})
                if how == "renamed into place":
                    staged = os.path.join(os.path.dirname(self.vault), "staged")
                    shutil.copyfile(backup, staged)
                    os.rename(staged, self.vault)
                else:
                    with open(backup, "rb") as src, open(self.vault, "r+b") as dst:
                        dst.write(src.read())
                restored = self.vault_bytes()
                self.assertEqual(shell.invoke("create_item", {"draft": login("would overwrite")}),
                                 (False, "storage"))
                self.assertEqual(self.vault_bytes(), restored)
                self.assertEqual(self.titles_on_disk(), ["saved before the copy"])

if __name__ == "__main__":
    unittest.main()
