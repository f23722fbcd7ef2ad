#!/usr/bin/env python3
"""KeePass and 1PUX imports end to end through zorv-headless: a database written by keepassxc-cli with a
key file, refused with a wrong password (nothing staged, the vault unchanged) and then imported; one
written by pykeepass whose expiry, history, auto-type windows and unusable one-time passwords are kept
or counted; 1PUX exports zipped by the zip program."""

import json
import os
import subprocess
import unittest
from datetime import datetime, timezone

from lxml.builder import E
from pykeepass import create_database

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

    def onepux(self, name, doc):
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        with open(os.path.join(folder, "export.data"), "w") as f:
            json.dump(doc, f)
        archive = os.path.join(self.dir, name + ".1pux")
        subprocess.run(["zip", "-q", "-9", archive, "export.data"], cwd=folder, check=True)
        return archive

    def fields_of(self, item_id):
        return {f["name"]: f.get("value") for f in self.shell.ok("get_item", {"id": item_id})["fields"]}

    def reveal(self, item_id, field):
        return self.shell.ok("reveal_field", {"itemId": item_id, "field": field})["value"]

    def test_3_onepux_card_without_code_or_expiry_vault_tags_and_earlier_passwords(self):
        archive = self.onepux("cards", {"accounts": [{"vaults": [{"attrs": {"name": "Wallet"}, "items": [
            {"categoryUuid": "002", "overview": {"title": "Bare Visa"}, "details": {"sections": [{"fields": [
                {"title": "number", "value": {"creditCardNumber": "4111 1111 1111 1111"}}]}]}},
            {"categoryUuid": "001", "overview": {"title": "Rotated"},
             "details": {"loginFields": [{"designation": "password", "value": "third"}],
                         "passwordHistory": [{"value": "second", "time": 2}, {"value": "first", "time": 1}]}}]}]}]})
        ok, preview = self.preview("one_password", archive)
        self.assertTrue(ok, preview)
        self.assertEqual((preview["total_items"], preview["errors"]), (2, []))
        self.assertEqual(preview["left_out"], [{"what": "earlier password", "count": 2, "rows": [2]}])
        report = self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                   "resolution": {"duplicates": "skip"}})
        self.assertEqual(report, {"added": 2, "overwritten": 0, "skipped": 0, "failed": 0,
                                  "left_out": [{"what": "earlier password", "count": 2, "rows": [2]}]})
        items = {i["title"]: i for i in self.shell.ok("list_items")}
        card = items["Bare Visa"]
        self.assertEqual((card["kind"], card["tags"]), ("credit_card", ["Wallet"]))
        fields = self.fields_of(card["id"])
        self.assertEqual((fields["expiry_month"], fields["expiry_year"], fields["card_last4"]), ("01", "2099", "1111"))
        self.assertEqual(self.reveal(card["id"], "cvc"), "000")
        self.assertEqual(items["Rotated"]["tags"], ["Wallet"])

    def test_4_keepass_expiry_history_auto_type_and_unusable_one_time_passwords(self):
        path = os.path.join(self.dir, "kept.kdbx")
        kp = create_database(path, password=DB_PASSWORD)
        root = kp.root_group
        expired = datetime(2020, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
        kp.add_entry(root, "Lapsed", "ann", "pw1", expiry_time=expired)
        versions = kp.add_entry(root, "Versions", "dan", "v1")
        versions.save_history()
        versions.password = "v2"
        typed = kp.add_entry(root, "Typed", "eve", "pw3")
        typed._element.find("AutoType").append(E.Association(E.Window("Mail*"), E.KeystrokeSequence("{PASSWORD}")))
        steam = kp.add_entry(root, "Steam", "gabe", "pw4")
        steam.set_custom_property("TOTP Seed", "JBSWY3DPEHPK3PXP")
        steam.set_custom_property("TOTP Settings", "30;S")
        kp.save()

        ok, preview = self.preview("keepass", path, password=DB_PASSWORD)
        self.assertTrue(ok, preview)
        self.assertEqual(preview["total_items"], 4)
        self.assertEqual(preview["errors"], [{"index": 4, "detail": 'one-time password cannot be used; kept as the '
                                                                     'fields "TOTP Seed" and "TOTP Settings"'}])
        left_out = [{"what": "earlier version", "count": 1, "rows": [2]},
                    {"what": "auto-type association", "count": 1, "rows": [3]}]
        self.assertEqual(preview["left_out"], left_out)
        report = self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                   "resolution": {"duplicates": "skip"}})
        self.assertEqual(report, {"added": 4, "overwritten": 0, "skipped": 0, "failed": 0, "left_out": left_out})
        items = {i["title"]: i for i in self.shell.ok("list_items")}
        self.assertEqual(self.shell.ok("get_item", {"id": items["Lapsed"]["id"]})["meta"]["expires_at"],
                         int(expired.timestamp()))
        self.assertEqual(self.shell.ok("get_item", {"id": items["Versions"]["id"]})["meta"]["expires_at"], 0)
        steam_id = items["Steam"]["id"]
        self.assertEqual(self.fields_of(steam_id)["TOTP Settings"], "30;S")
        self.assertEqual(self.reveal(steam_id, "TOTP Seed"), "JBSWY3DPEHPK3PXP")
        self.assertNotIn("Steam \u2014 authenticator", items)


if __name__ == "__main__":
    unittest.main()
