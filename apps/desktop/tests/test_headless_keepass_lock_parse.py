#!/usr/bin/env python3
"""A lock stops a KeePass preview while it reads the decrypted document, end to end through
zorv-headless.

The database's key derivation is trivial; its document is as large as an import may be (60 MiB) and
holds some 900,000 small entries, so that once the document is decrypted the preview spends seconds
mapping entries. Its first entry's note is a marker. The test waits until the marker shows in the
program's memory (the document is decrypted and being read), then locks the vault through the test
route. The preview answers "locked" with the reason "cancelled" within seconds of the lock, where a
reader that heeded no stop went on for the rest of the document, and once it has answered the marker is
nowhere in the program's memory: the decrypted text and what was read from it were wiped, not left
behind by a read still running. Nothing is staged."""

import os
import time
import unittest

import kdbx_writer
from headless_client import CallAside, ShellCase
from memory_scan import sanitizer_built, scan

PASSWORD = "correct horse battery staple"
KEEPASS_PASSWORD = "Gazelle-Dulcimer-Parsnip-3310"
MARKER = b"Marker-Ocelot-Sextant-Quince-8842"
ENTRIES = 900_000
# How soon after the lock the preview must have answered: the readers look at the lock every MiB.
ANSWERED_WITHIN = 5.0


def large_document():
    entries = "".join(f"<Entry><String><Key>Title</Key><Value>e{i}</Value></String></Entry>" for i in range(ENTRIES))
    first = ("<Entry><String><Key>Title</Key><Value>first</Value></String><String><Key>Notes</Key><Value>" +
             MARKER.decode() + "</Value></String></Entry>")
    return ("<KeePassFile><Meta></Meta><Root><Group><Name>Root</Name>" + first + entries +
            "</Group></Root></KeePassFile>").encode()


class HeadlessKeepassLockDuringParse(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()

    def test_a_lock_while_the_document_is_read_ends_the_preview_and_wipes_the_text(self):
        pid = self.shell.proc.pid
        if sanitizer_built(pid):
            self.skipTest("the shell is built with a sanitizer: the memory search needs the regular build")
        db = kdbx_writer.write(os.path.join(self.dir, "large.kdbx"), KEEPASS_PASSWORD, large_document())
        self.assertEqual(scan(pid, {"marker": MARKER}), set(), "the marker is in memory before the preview")
        self.shell.control("POST", "open-panel", {"answers": [db]})
        self.assertTrue(self.shell.ok("parse_import_preview", {
            "format": "keepass", "password": None, "withKeyfile": False, "reuseFile": False})["awaiting_password"])

        # The preview blocks until the read ends: it runs on a connection of its own.
        waiting = CallAside(self.shell, "parse_import_preview", {
            "format": "keepass", "password": KEEPASS_PASSWORD, "withKeyfile": False, "reuseFile": True})
        # The marker shows once the document is decrypted; the entries are read after that.
        deadline = time.monotonic() + 120
        while not scan(pid, {"marker": MARKER}):
            self.assertTrue(waiting.is_alive(), f"the preview ended before the lock: {waiting.answer}")
            self.assertLess(time.monotonic(), deadline, "the document was never decrypted")
            time.sleep(0.05)
        self.assertTrue(waiting.is_alive(), f"the preview ended before the lock: {waiting.answer}")

        self.shell.control("POST", "lock", {"reason": "manual"})
        locked_at = time.monotonic()
        waiting.join(timeout=ANSWERED_WITHIN)
        self.assertFalse(waiting.is_alive(),
                         f"the preview still ran {time.monotonic() - locked_at:.1f} s after the lock")
        self.assertEqual(waiting.answer, (400, {"code": "locked", "reason": "cancelled"}))
        self.assertEqual(scan(pid, {"marker": MARKER}), set(), "the decrypted text outlived the lock")

        self.shell.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(self.shell.ok("list_items"), [])
        self.assertEqual(self.shell.invoke("execute_import", {"previewId": "0" * 32,
                                                              "resolution": {"duplicates": "skip"}}),
                         (False, "not_found"))


if __name__ == "__main__":
    unittest.main()
