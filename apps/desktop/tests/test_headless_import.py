#!/usr/bin/env python3
"""Imports end to end through zorv-headless: the open panels answered by the test route, previews with
duplicate counts, the three duplicate rules, progress events before "zorv://items-changed", the
pre-import backup, refused previews and executions, a failing save that leaves nothing behind, files of
the size limit, and browser CSV tables written by Python's csv module read back cell for cell."""

import csv
import filecmp
import io
import json
import os
import random
import stat
import subprocess
import sys
import time
import unittest

from headless_client import ShellCase

PASSWORD = "correct horse battery staple"
HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 67_108_864


class HeadlessImport(ShellCase):
    """One vault; the steps run in order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.backup = os.path.join(cls.dir, "vault.zorv.pre-import")
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()

    # ---- helpers ----

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        return path

    def answer_panels(self, *answers):
        self.shell.control("POST", "open-panel", {"answers": list(answers)})

    def panels_shown(self):
        return len(self.shell.control("GET", "open-panel")["shown"])

    def preview(self, path, fmt="chrome", **extra):
        self.answer_panels(path)
        args = {"format": fmt, "password": None, "withKeyfile": False, "reuseFile": False}
        args.update(extra)
        return self.shell.invoke("parse_import_preview", args)

    def execute(self, preview_id, rule):
        return self.shell.invoke("execute_import", {"previewId": preview_id, "resolution": {"duplicates": rule}})

    def titles(self):
        return [i["title"] for i in self.shell.ok("list_items")]

    def items_titled(self, title):
        return [i for i in self.shell.ok("list_items") if i["title"] == title]

    def two_rows(self, title):
        return self.write(f"{title}.csv", f"name,url,username,password\n{title},https://x.example,bob,p1\n"
                                          f"{title},https://x.example,bob,p2\n")

    # ---- steps ----

    def test_01_duplicate_preview_and_skip_with_progress_and_backup(self):
        ok, preview = self.preview(self.two_rows("Mail"))
        self.assertTrue(ok, preview)
        self.assertEqual(list(preview), ["cancelled", "awaiting_password", "preview_id", "total_items", "by_kind",
                                         "duplicates_detected", "errors", "left_out"])
        self.assertEqual((preview["cancelled"], preview["awaiting_password"], preview["total_items"],
                          preview["by_kind"], preview["duplicates_detected"], preview["errors"]),
                         (False, False, 2, [{"kind": "login", "count": 2}], 1, []))
        self.assertRegex(preview["preview_id"], r"^[0-9a-f]{32}$")
        shown = self.shell.control("GET", "open-panel")["shown"][-1]
        self.assertEqual(shown, {"title": "Import Chrome / Edge", "message": "Choose a passwords CSV.",
                                 "extensions": ["csv"], "start_directory": self.dir})

        with open(self.vault, "rb") as f:
            before = f.read()
        self.stream.drain()
        ok, report = self.execute(preview["preview_id"], "skip")
        self.assertTrue(ok, report)
        self.assertEqual(report, {"added": 1, "overwritten": 0, "skipped": 1, "failed": 0, "left_out": []})
        self.assertEqual(self.stream.drain(), [
            ("zorv://import-progress", {"done": 0, "total": 2}),
            ("zorv://import-progress", {"done": 1, "total": 2}),
            ("zorv://import-progress", {"done": 2, "total": 2}),
            ("zorv://items-changed", {})])
        self.assertEqual(len(self.items_titled("Mail")), 1)

        self.assertEqual(stat.S_IMODE(os.stat(self.backup).st_mode), 0o600)
        with open(self.backup, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "vault.zorv.zorv.tmp")))
        # A staged import is used once.
        self.assertEqual(self.execute(preview["preview_id"], "skip"), (False, "not_found"))

    def test_02_overwrite_replaces_the_item_just_added(self):
        ok, preview = self.preview(self.two_rows("Bank"))
        self.assertEqual(preview["duplicates_detected"], 1)
        ok, report = self.execute(preview["preview_id"], "overwrite")
        self.assertEqual(report, {"added": 1, "overwritten": 1, "skipped": 0, "failed": 0, "left_out": []})
        [item] = self.items_titled("Bank")
        self.assertEqual(item["version"], 2)
        self.assertEqual(self.shell.ok("reveal_field", {"itemId": item["id"], "field": "password"})["value"], "p2")

    def test_03_keep_both_and_duplicates_of_vault_items(self):
        ok, preview = self.preview(self.two_rows("Shop"))
        ok, report = self.execute(preview["preview_id"], "keep_both")
        self.assertEqual(report, {"added": 2, "overwritten": 0, "skipped": 0, "failed": 0, "left_out": []})
        self.assertEqual(len(self.items_titled("Shop")), 2)
        # Against the vault: both rows now match an existing item.
        ok, preview = self.preview(self.two_rows("Shop"))
        self.assertEqual(preview["duplicates_detected"], 2)

    def test_04_ids_before_a_lock_are_gone(self):
        ok, preview = self.preview(self.two_rows("Locked"))
        self.assertTrue(ok)
        self.shell.ok("lock_vault")
        self.assertEqual(self.shell.invoke("parse_import_preview", {
            "format": "chrome", "password": None, "withKeyfile": False, "reuseFile": True}), (False, "locked"))
        self.assertEqual(self.execute(preview["preview_id"], "skip"), (False, "locked"))
        self.shell.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(self.execute(preview["preview_id"], "skip"), (False, "not_found"))
        # The chosen file was forgotten too: reuse asks the panel again.
        shown = self.panels_shown()
        self.answer_panels(None)
        self.assertEqual(self.shell.ok("parse_import_preview", {
            "format": "chrome", "password": None, "withKeyfile": False, "reuseFile": True})["cancelled"], True)
        self.assertEqual(self.panels_shown(), shown + 1)
        self.stream.drain()

    def test_05_backup_path_leading_to_the_vault_is_refused(self):
        ok, preview = self.preview(self.two_rows("Linked"))
        os.remove(self.backup)
        os.symlink(self.vault, self.backup)
        with open(self.vault, "rb") as f:
            before = f.read()
        self.assertEqual(self.execute(preview["preview_id"], "skip"), (False, "storage"))
        with open(self.vault, "rb") as f:
            self.assertEqual(f.read(), before)
        os.remove(self.backup)
        ok, report = self.execute(preview["preview_id"], "skip")
        self.assertEqual(report, {"added": 1, "overwritten": 0, "skipped": 1, "failed": 0, "left_out": []})
        self.assertFalse(os.path.islink(self.backup))
        self.stream.drain()

    def test_06_keepass_asks_for_the_password_then_reuses_the_file(self):
        path = self.write("db.kdbx", b"\x03\xd9\xa2\x9a not a database")
        ok, answer = self.preview(path, fmt="keepass")
        self.assertEqual(answer, {"cancelled": False, "awaiting_password": True, "preview_id": "", "total_items": 0,
                                  "by_kind": [], "duplicates_detected": 0, "errors": [], "left_out": []})
        shown = self.panels_shown()
        self.assertEqual(self.shell.invoke("parse_import_preview", {
            "format": "keepass", "password": "pw", "withKeyfile": False, "reuseFile": True}),
            (False, {"code": "import_failed", "reason": "not_this_format"}))
        self.assertEqual(self.panels_shown(), shown)

    def test_07_refused_files(self):
        # Another extension (case is ignored for the right one).
        # Each refusal carries its reason beside the code.
        self.assertEqual(self.preview(self.write("export.txt", "name,url,username,password\n"))[1],
                         {"code": "import_failed", "reason": "wrong_extension"})
        ok, answer = self.preview(self.write("upper.CSV", "name,url,username,password\nA,,u,p\n"))
        self.assertTrue(ok, answer)
        # A FIFO would block a reader forever; it is refused at once.
        fifo = os.path.join(self.dir, "pipe.csv")
        os.mkfifo(fifo)
        started = time.monotonic()
        self.assertEqual(self.preview(fifo), (False, {"code": "storage", "reason": "file_unreadable"}))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(self.preview(self.write("open.csv", 'name,url,username,password\n"A,b'))[1],
                         {"code": "import_failed", "reason": "damaged"})
        self.assertEqual(self.preview(self.write("cols.csv", "name,url,password\nA,u,p\n"))[1],
                         {"code": "import_failed", "reason": "missing_columns"})
        self.assertEqual(self.preview(os.path.join(self.dir, "missing.csv")),
                         (False, {"code": "storage", "reason": "file_unreadable"}))

    def test_08_size_limit(self):
        head = "name,url,username,password,note\nBig,https://big.example,u,p,\""
        path = os.path.join(self.dir, "big.csv")
        with open(path, "wb") as f:
            f.write(head.encode())
            f.write(b"n" * (LIMIT - len(head) - 2))
            f.write(b'"\n')
        self.assertEqual(os.path.getsize(path), LIMIT)
        # Read and parsed at exactly the cap: then refused, before anything is staged, because its one
        # record would not fit even the largest vault.
        self.assertEqual(self.preview(path), (False, {"code": "import_failed", "reason": "too_large_for_vault"}))

        with open(path, "ab") as f:
            f.write(b"\n")
        io_before = self.read_chars()
        self.assertEqual(self.preview(path), (False, {"code": "import_failed", "reason": "too_large"}))
        # Refused from its size alone: not read into memory.
        self.assertLess(self.read_chars() - io_before, 1 << 20)

    def read_chars(self):
        with open(f"/proc/{self.shell.proc.pid}/io") as f:
            return int(dict(line.split(": ") for line in f.read().splitlines())["rchar"])

    def test_09_failed_save_leaves_nothing(self):
        ok, preview = self.preview(self.two_rows("Ghost"))
        self.shell.control("POST", "storage/fail-writes", {"count": 1})
        self.assertEqual(self.execute(preview["preview_id"], "keep_both"), (False, "storage"))
        self.assertNotIn("Ghost", self.titles())
        self.stream.drain()
        self.shell.ok("create_item", {"draft": {"kind": "note", "title": "After", "tags": [], "fields": []}})
        password_file = self.write("password.txt", PASSWORD)
        out = subprocess.run([sys.executable, os.path.join(HERE, "vault_reader.py"), self.vault, password_file],
                             capture_output=True, check=True, text=True, timeout=120)
        saved = json.loads(out.stdout)["titles"]
        self.assertIn("After", saved)
        self.assertNotIn("Ghost", saved)
        self.stream.drain()

    def test_10_tables_written_by_python_read_back_cell_for_cell(self):
        rng = random.Random(7)
        alphabet = 'ab ,"\n\r;xé€'

        def cell():
            return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 9)))

        for quoting, terminator in ((csv.QUOTE_MINIMAL, "\n"), (csv.QUOTE_ALL, "\r\n"), (csv.QUOTE_MINIMAL, "\r\n")):
            rows = [[f"T{rng.randrange(10**9)}-{n}", cell(), cell(), cell() + "x", cell()] for n in range(12)]
            buf = io.StringIO()
            writer = csv.writer(buf, quoting=quoting, lineterminator=terminator)
            writer.writerow(["name", "url", "username", "password", "note"])
            writer.writerows(rows)
            ok, preview = self.preview(self.write("table.csv", buf.getvalue()))
            self.assertTrue(ok, preview)
            self.assertEqual((preview["total_items"], preview["errors"]), (len(rows), []))
            self.execute(preview["preview_id"], "keep_both")
            for name, url, username, password, note in rows:
                [item] = self.items_titled(name)
                fields = {f["name"]: f.get("value") for f in self.shell.ok("get_item", {"id": item["id"]})["fields"]}
                self.assertEqual(fields["username"], username)
                self.assertEqual(fields["url"], url.strip())
                if note.strip():
                    self.assertEqual(fields["notes"], note)
                revealed = self.shell.ok("reveal_field", {"itemId": item["id"], "field": "password"})["value"]
                self.assertEqual(revealed, password)
        self.stream.drain()

    def test_11_an_imported_expired_card_stays_editable(self):
        doc = {"items": [{"type": 3, "name": "Old Visa", "card": {
            "cardholderName": "Ann", "number": "4111111111111111", "expMonth": "5", "expYear": "2019", "code": "123"}}]}
        ok, preview = self.preview(self.write("cards.json", json.dumps(doc)), "bitwarden")
        self.assertTrue(ok, preview)
        self.assertEqual((preview["total_items"], preview["errors"]), (1, []))
        self.assertEqual(self.execute(preview["preview_id"], "skip")[1]["added"], 1)
        [card] = self.items_titled("Old Visa")

        def draft(title, month, year, stored=True):
            def secret(name, value):
                return {"kind": "secret", "name": name, "keep": True} if stored else \
                    {"kind": "secret", "name": name, "value": value}
            return {"kind": "credit_card", "title": title, "tags": [], "fields": [
                {"kind": "text", "name": "cardholder_name", "value": "Ann"}, secret("card_number", "4111111111111111"),
                {"kind": "text", "name": "expiry_month", "value": month},
                {"kind": "text", "name": "expiry_year", "value": year}, secret("cvc", "123")]}

        # Its title changes; the expiry it came with is kept.
        self.assertEqual(self.shell.ok("update_item", {"id": card["id"], "draft": draft("Visa 2019", "5", "2019")})["title"],
                         "Visa 2019")
        # A changed expiry must not lie in the past: refused, and the card stays as it was.
        for month, year in (("5", "2018"), ("6", "2019")):
            self.assertEqual(self.shell.invoke("update_item", {"id": card["id"], "draft": draft("Visa", month, year)}),
                             (False, "kind_mismatch"), (month, year))
        fields = {f["name"]: f.get("value") for f in self.shell.ok("get_item", {"id": card["id"]})["fields"]}
        self.assertEqual((fields["expiry_month"], fields["expiry_year"]), ("5", "2019"))
        self.assertEqual([i["title"] for i in self.shell.ok("list_items") if i["id"] == card["id"]], ["Visa 2019"])
        # A new card with a past expiry is refused as before; one ahead is taken.
        self.assertEqual(self.shell.invoke("create_item", {"draft": draft("New", "5", "2019", stored=False)}),
                         (False, "kind_mismatch"))
        self.assertTrue(self.shell.invoke("create_item", {"draft": draft("New", "5", "2099", stored=False)})[0])
        self.stream.drain()


if __name__ == "__main__":
    unittest.main(verbosity=2)
