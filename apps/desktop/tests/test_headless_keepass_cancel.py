#!/usr/bin/env python3
"""A lock stops a KeePass import's key derivation, end to end through zorv-headless.

The database's header asks for Argon2d over 512 MiB and eight passes: within the caps, so the preview
starts deriving, and long enough that the lock comes while it runs. (Its key check would fail, were
the derivation let finish.) While the preview waits for the derivation, the resident memory of the
program (the shell and every process it started) grows by the derivation's; the vault is then locked
through the test route. Within a few seconds of the lock, measured from outside through /proc, the
preview has answered "locked" with the reason "cancelled", the program's resident memory is back to
where it was before the preview and its processors are idle: the derivation was ended, not left to
finish, and no process of it is left but the program's derivation service. Nothing is staged and the
vault file is unchanged."""

import hashlib
import os
import struct
import time
import unittest

from headless_client import CallAside, ShellCase

PASSWORD = "correct horse battery staple"
ARGON2D = bytes.fromhex("ef636ddf8c29444b91f7a9a403e30a0c")
AES256 = bytes.fromhex("31c1f2e6bf714350be5805216afc5aff")
MEMORY = 512 * 1024 * 1024
MIB = 1024 * 1024
# How soon after the lock the program must have given the derivation's memory and processors back.
GIVEN_BACK_WITHIN = 3.0


def costly_kdbx4():
    """A KDBX 4 file whose header asks for Argon2d over MEMORY bytes and eight passes, with its header
    hash right; what follows the header is no real payload."""
    def field(ident, data):
        return bytes([ident]) + struct.pack("<I", len(data)) + data

    def entry(kind, name, value):
        return bytes([kind]) + struct.pack("<I", len(name)) + name + struct.pack("<I", len(value)) + value

    params = (struct.pack("<H", 0x0100) + entry(0x42, b"$UUID", ARGON2D) + entry(0x42, b"S", os.urandom(32)) +
              entry(0x05, b"M", struct.pack("<Q", MEMORY)) + entry(0x05, b"I", struct.pack("<Q", 8)) +
              entry(0x04, b"P", struct.pack("<I", 2)) + entry(0x04, b"V", struct.pack("<I", 0x13)) + b"\x00")
    header = (struct.pack("<IIHH", 0x9AA2D903, 0xB54BFB67, 1, 4) + field(2, AES256) +
              field(3, struct.pack("<I", 0)) + field(4, os.urandom(32)) + field(7, os.urandom(16)) +
              field(11, params) + field(0, b"\r\n\r\n"))
    return header + hashlib.sha256(header).digest() + os.urandom(32) + os.urandom(32) + struct.pack("<I", 0)


class HeadlessKeepassCancel(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()

    def tree(self):
        """The shell's process id and those of every process below it."""
        pids, todo = [], [self.shell.proc.pid]
        while todo:
            pid = todo.pop()
            pids.append(pid)
            try:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{tid}/children") as f:
                        todo.extend(int(child) for child in f.read().split())
            except (FileNotFoundError, ProcessLookupError):
                pass
        return pids

    @staticmethod
    def read_proc(pid, name):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                return f.read()
        except (FileNotFoundError, ProcessLookupError):
            return None  # ended since it was listed

    def resident_mib(self):
        """The resident memory of the shell and the processes below it."""
        total = 0
        for pid in self.tree():
            status = self.read_proc(pid, "status") or ""
            total += sum(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:"))
        return total / 1024

    def cpu_ticks(self):
        """Processor time so far of each process of the tree, by process id."""
        ticks = {}
        for pid in self.tree():
            stat = self.read_proc(pid, "stat")
            if stat is not None:
                fields = stat[stat.rindex(")") + 2:].split()
                ticks[pid] = int(fields[11]) + int(fields[12])  # utime, stime
        return ticks

    def busy_cores(self, window=0.3):
        """How many processors the tree kept busy over the next `window` seconds."""
        first = self.cpu_ticks()
        time.sleep(window)
        second = self.cpu_ticks()
        used = sum(second[pid] - first[pid] for pid in second if pid in first)
        return used / os.sysconf("SC_CLK_TCK") / window

    def wait_for_resident(self, done, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = self.resident_mib()
            if done(now):
                return now
            time.sleep(0.05)
        self.fail(f"resident memory stayed at {self.resident_mib():.0f} MiB")

    def test_a_lock_stops_the_derivation_and_its_memory_is_given_back(self):
        db = os.path.join(self.dir, "costly.kdbx")
        with open(db, "wb") as f:
            f.write(costly_kdbx4())
        self.shell.control("POST", "open-panel", {"answers": [db]})
        self.assertEqual(self.shell.ok("parse_import_preview", {
            "format": "keepass", "password": None, "withKeyfile": False, "reuseFile": False})["awaiting_password"],
            True)
        with open(self.vault, "rb") as f:
            vault_before = f.read()
        before = self.resident_mib()

        # The preview blocks until the derivation ends or is stopped: it runs on a connection of its own.
        waiting = CallAside(self.shell, "parse_import_preview", {
            "format": "keepass", "password": "pw", "withKeyfile": False, "reuseFile": True})
        # The derivation's memory comes in as its first pass fills it.
        self.wait_for_resident(lambda now: now > before + MEMORY / MIB / 2, timeout=300)

        self.shell.control("POST", "lock", {"reason": "manual"})
        locked_at = time.monotonic()
        deadline = locked_at + GIVEN_BACK_WITHIN
        waiting.join(timeout=GIVEN_BACK_WITHIN)
        self.assertFalse(waiting.is_alive(), "the preview did not answer within seconds of the lock")
        self.assertEqual(waiting.answer, (400, {"code": "locked", "reason": "cancelled"}))

        # The derivation's memory and processors are given back within seconds of the lock.
        while True:
            resident, busy = self.resident_mib(), self.busy_cores()
            if resident < before + 64 and busy < 0.25:
                break
            if time.monotonic() > deadline:
                self.fail(f"{time.monotonic() - locked_at:.1f} s after the lock the program still holds "
                          f"{resident - before:.0f} MiB more than before and keeps {busy:.1f} processors busy")
        # The derivation service stays for the next derivation; no worker of it is left.
        shell, *rest = self.tree()
        self.assertEqual([self.read_proc(pid, "comm") for pid in rest], ["zorv-kdf\n"],
                         "a process of the derivation is left")

        with open(self.vault, "rb") as f:
            self.assertEqual(f.read(), vault_before)
        self.shell.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(self.shell.ok("list_items"), [])
        self.assertEqual(self.shell.invoke("execute_import", {"previewId": "0" * 32,
                                                              "resolution": {"duplicates": "skip"}}),
                         (False, "not_found"))
        events = [name for name, _ in self.stream.drain()]
        self.assertIn("zorv://import-progress", events)  # the derivation told its progress while it ran
        self.assertNotIn("zorv://items-changed", events)


if __name__ == "__main__":
    unittest.main()
