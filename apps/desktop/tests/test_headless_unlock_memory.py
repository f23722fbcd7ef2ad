#!/usr/bin/env python3
"""What unlocks leave in the headless shell's resident memory. A vault is grown into the 4 MiB bucket (a
16 MiB file) and unlocked and locked again and again; the unlocks run on the threads of a pool, and the
file each one reads must go back to the system once it ends, whichever thread read it. So the locked
shell after ten unlocks is as large as after one, give or take a few MiB, where a file's worth (16 MiB)
left behind on each thread that ran an unlock makes it some 100 MiB larger."""

import os
import struct
import unittest

from headless_client import ShellCase

PASSWORD = "Heliotrope-Marzipan-Obelisk-5821"
BUCKET_4_MIB = 4 << 20
# One request's body stays below the shell's limit (64 KiB); fourteen such notes make a payload above
# the 1 MiB bucket's fill limit (629,109 bytes) and below the 4 MiB one's.
NOTE_CHARS = 60_000
NOTES = 14
# Above what the shell's own bookkeeping drifts by over nine unlocks, well below one file's size.
SLACK_MIB = 4
UNLOCKS = 10


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


class ResidentMemoryAfterUnlocks(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD})
        for i in range(NOTES):
            # Random text, so that nothing about its size depends on how well it packs.
            note = os.urandom(NOTE_CHARS // 2).hex()
            cls.shell.ok("create_item", {"draft": {"kind": "note", "title": f"note {i}", "tags": [],
                                                   "fields": [{"kind": "text", "name": "notes", "value": note}]}})
        cls.shell.ok("lock_vault")

    def bucket(self):
        with open(self.vault, "rb") as f:
            return struct.unpack_from("<Q", f.read(48), 40)[0]

    def unlock_and_lock(self):
        self.assertEqual(self.shell.ok("open_vault", {"password": PASSWORD})["item_count"], NOTES)
        self.shell.ok("lock_vault")
        self.assertFalse(self.shell.ok("vault_status")["unlocked"])

    def test_ten_unlocks_leave_the_locked_shell_as_large_as_one(self):
        self.assertEqual(self.bucket(), BUCKET_4_MIB)
        file_mib = os.path.getsize(self.vault) / (1 << 20)
        pid = self.shell.proc.pid
        self.unlock_and_lock()
        after_one = resident_mib(pid)
        for _ in range(UNLOCKS - 1):
            self.unlock_and_lock()
        after_ten = resident_mib(pid)
        self.assertLessEqual(after_ten, after_one + SLACK_MIB,
                             f"locked after one unlock {after_one:.1f} MiB, after {UNLOCKS} {after_ten:.1f} MiB "
                             f"(the file is {file_mib:.0f} MiB)")


if __name__ == "__main__":
    unittest.main()
