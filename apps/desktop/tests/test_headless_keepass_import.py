#!/usr/bin/env python3
"""KeePass and 1PUX imports end to end through zorv-headless: a database written by keepassxc-cli with a
key file, refused with a wrong password (nothing staged, the vault unchanged) and then imported; a 1PUX
export zipped by the zip program."""

import json
import os
import subprocess
import unittest

from headless_client import ShellCase

PASSWORD = "correct horse battery staple"
DB_PASSWORD = "kdbx & <password>"


class HeadlessKeepassImport(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        cls.db = os.path.join(cls.dir, "base.kdbx")
        cls.key = os.path.join(cls.dir, "base.key")
        with open(cls.key, "wb") as f:
            f.write(os.urandom(64) + b"not utf-8 \xff")
        subprocess.run(["keepassxc-cli", "db-create", "-q", "-p", "-t", "100", "--set-key-file", cls.key, cls.db],
                       input=f"{DB_PASSWORD}\n{DB_PASSWORD}\n".encode(), env=env, check=True, capture_output=True)
        subprocess.run(["keepassxc-cli", "add", "-q", "-k", cls.key, "-u", "kim", "-p", "--url", "https://k.example",
                        cls.db, "From KeePass"],
                       input=f"{DB_PASSWORD}\nentry pw\n".encode(), env=env, check=True, capture_output=True)

    def preview(self, fmt, *panels, **extra):
        self.shell.control("POST", "open-panel", {"answers": list(panels)})
        args = {"format": fmt, "password": None, "withKeyfile": False, "reuseFile": False}
        args.update(extra)
        return self.shell.invoke("parse_import_preview", args)

    def test_1_wrong_password_stages_nothing_then_the_right_one_imports(self):
        before = self.shell.ok("list_items")
        with open(self.vault, "rb") as f:
            vault_bytes = f.read()
        ok, answer = self.preview("keepass", self.db, self.key, withKeyfile=True, password="wrong")
        self.assertEqual((ok, answer), (False, {"code": "import_failed", "reason": "wrong_key"}))
        self.assertEqual(self.shell.invoke("execute_import", {"previewId": "0" * 32,
                                                              "resolution": {"duplicates": "skip"}}),
                         (False, "not_found"))
        self.assertEqual(self.shell.ok("list_items"), before)
        with open(self.vault, "rb") as f:
            self.assertEqual(f.read(), vault_bytes)

        ok, preview = self.shell.invoke("parse_import_preview", {
            "format": "keepass", "password": DB_PASSWORD, "withKeyfile": False, "reuseFile": True})
        self.assertTrue(ok, preview)
        self.assertEqual(preview["total_items"], 1)
        self.assertEqual(preview["by_kind"], [{"kind": "login", "count": 1}])
        report = self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                   "resolution": {"duplicates": "skip"}})
        self.assertEqual(report["added"], 1)
        items = [i for i in self.shell.ok("list_items") if i["title"] == "From KeePass"]
        self.assertEqual(len(items), 1)

    def test_2_onepux_export(self):
        doc = {"accounts": [{"vaults": [{"items": [
            {"categoryUuid": "001", "overview": {"title": "From 1PUX", "url": "https://o.example"},
             "details": {"loginFields": [{"designation": "username", "value": "olga"},
                                         {"designation": "password", "value": "o-pw"}]}},
            {"categoryUuid": "003", "overview": {"title": "A note"}, "details": {"notesPlain": "text"}},
            {"categoryUuid": "001", "overview": {}}]}]}]}
        folder = os.path.join(self.dir, "export")
        os.mkdir(folder)
        with open(os.path.join(folder, "export.data"), "w") as f:
            json.dump(doc, f)
        archive = os.path.join(self.dir, "data.1pux")
        subprocess.run(["zip", "-q", "-9", archive, "export.data"], cwd=folder, check=True)
        ok, preview = self.preview("one_password", archive)
        self.assertTrue(ok, preview)
        self.assertEqual(preview["total_items"], 2)
        self.assertEqual(preview["errors"], [{"index": 3, "detail": "missing title"}])
        report = self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                   "resolution": {"duplicates": "skip"}})
        self.assertEqual(report["added"], 2)
        titles = [i["title"] for i in self.shell.ok("list_items")]
        self.assertIn("From 1PUX", titles)
        self.assertIn("A note", titles)


if __name__ == "__main__":
    unittest.main()
