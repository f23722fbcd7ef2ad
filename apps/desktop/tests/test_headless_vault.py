#!/usr/bin/env python3
"""The core used end to end without a window: zorv-headless on a vault in a scratch directory, driven the
way the page drives it. Status before any vault, creation at the floor key-derivation costs, lock and
unlock, items of several kinds, listing, search and detail without secrets, reveal, copy with the
clipboard clear after 45 seconds (on the shell's movable clock), updates that keep secrets, deletion,
the lock reasons, and the file opened by a second process. Events are checked to reach the client
before the answer of the call that caused them."""

import json
import re
import os
import stat
import subprocess
import unittest

from headless_client import Headless, ShellCase

PASSWORD = "correct horse battery staple"
EMPTY_STATUS = b'{"vault_exists":false,"unlocked":false,"biometric_enrolled":false}'

ITEMS = {
    "login": {"kind": "login", "title": "Mail", "tags": ["work", "Personal"], "fields": [
        {"kind": "text", "name": "username", "value": "ann@example.org"},
        {"kind": "secret", "name": "password", "value": "login-secret-1"},
        {"kind": "text", "name": "notes", "value": "the office account"}]},
    "api_key": {"kind": "api_key", "title": "Payments API", "tags": [], "fields": [
        {"kind": "text", "name": "endpoint", "value": "https://api.example"},
        {"kind": "secret", "name": "token", "value": "api-secret-2"}]},
    "env": {"kind": "env", "title": "Service env", "tags": ["deploy"], "fields": [
        {"kind": "secret", "name": "API_KEY", "value": "env-default-3"},
        {"kind": "secret", "name": "API_KEY", "value": "env-prod-4", "branch": "prod"},
        {"kind": "text", "name": "HOST", "value": "db.local"}], "expires_at": 4102444800},
    "credit_card": {"kind": "credit_card", "title": "Travel card", "tags": [], "fields": [
        {"kind": "text", "name": "cardholder_name", "value": "Ann Example"},
        {"kind": "secret", "name": "card_number", "value": "4111 1111 1111 1111"},
        {"kind": "secret", "name": "cvc", "value": "737"},
        {"kind": "text", "name": "expiry_month", "value": "7"},
        {"kind": "text", "name": "expiry_year", "value": "2099"}]},
    "two_factor_codes": {"kind": "two_factor_codes", "title": "Bank codes", "tags": [], "fields": [
        {"kind": "secret", "name": "code 1", "value": "cell-secret-5"},
        {"kind": "text", "name": "issuer", "value": "bank"},
        {"kind": "secret", "name": "code 2", "value": "cell-secret-6"}]},
    "wifi": {"kind": "wifi", "title": "Home Wi-Fi", "tags": [], "fields": [
        {"kind": "text", "name": "ssid", "value": "Home;Net"},
        {"kind": "text", "name": "security", "value": "wpa2"},
        {"kind": "secret", "name": "password", "value": "wifi-secret-7"}]},
    "note": {"kind": "note", "title": "Door code", "tags": [], "fields": [
        {"kind": "secret", "name": "body", "value": "note-secret-8"}]},
}
SECRETS = ["login-secret-1", "api-secret-2", "env-default-3", "env-prod-4", "4111 1111 1111 1111", "737",
           "cell-secret-5", "cell-secret-6", "wifi-secret-7", "note-secret-8"]


class HeadlessVault(ShellCase):
    """One vault through its life; the steps run in order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.start_shell(vault_path=("nested", "dir", "vault.zorv"))
        cls.ids = {}

    def curl_invoke(self, body):
        out = subprocess.run(
            ["curl", "--silent", "--show-error", "-H", f"X-Zorv-Token: {self.shell.token}",
             "-H", "Content-Type: application/json", "--data", json.dumps(body),
             f"http://127.0.0.1:{self.shell.port}/__zorv/invoke"],
            capture_output=True, timeout=60, check=True)
        return out.stdout

    def call_with_events(self, cmd, args=None):
        """Calls a command; gives (resolved, value, events) where the events had all arrived by the
        time the answer did."""
        resolved, value = self.shell.invoke(cmd, args)
        arrived = self.stream.readable_now()
        events = self.stream.drain()
        if events:
            self.assertTrue(arrived, f"{cmd}: the answer arrived before its events")
        return resolved, value, events

    def clipboard(self):
        return self.shell.control("GET", "clipboard")

    def test_01_status_before_any_vault(self):
        self.assertEqual(self.curl_invoke({"cmd": "vault_status"}), EMPTY_STATUS)
        self.assertEqual(self.shell.invoke("list_items"), (False, "locked"))
        self.assertEqual(self.shell.invoke("open_vault", {"password": PASSWORD}), (False, "unlock_failed"))
        self.assertFalse(os.path.exists(os.path.dirname(self.vault)))

    def test_02_create(self):
        self.assertEqual(self.shell.invoke("create_vault", {"password": PASSWORD, "k": 1}),
                         (False, "invalid_threshold"))
        self.assertEqual(self.shell.invoke("create_vault", {"password": "short"}), (False, "weak_password"))
        self.assertEqual(self.shell.invoke("create_vault", {"password": PASSWORD, "duressPassword": PASSWORD}),
                         (False, "weak_password"))
        self.assertFalse(os.path.exists(self.vault))

        created = self.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        self.assertEqual(list(created), ["summary", "shares"])
        summary = created["summary"]
        self.assertEqual(list(summary), ["item_count", "created_at", "modified_at", "schema_version", "read_only",
                                         "suggest_password_save"])
        self.assertEqual((summary["item_count"], summary["read_only"], summary["suggest_password_save"]),
                         (0, False, False))
        self.assertEqual([(c["index"], c["total"], c["threshold"], len(c["words"])) for c in created["shares"]],
                         [(1, 3, 2, 45), (2, 3, 2, 45), (3, 3, 2, 45)])
        self.assertTrue(os.path.isfile(self.vault))
        self.assertEqual(self.shell.ok("vault_status"),
                         {"vault_exists": True, "unlocked": True, "biometric_enrolled": False})
        self.assertEqual(self.shell.ok("list_items"), [])
        self.stream.drain()

    def test_03_lock_and_open(self):
        resolved, value, events = self.call_with_events("lock_vault")
        self.assertEqual((resolved, value), (True, None))
        self.assertEqual(events, [("zorv://agent-keys-revoked", {}), ("zorv://locked", {"reason": "manual"})])
        self.assertEqual(self.shell.invoke("list_items"), (False, "locked"))
        self.assertEqual(self.shell.invoke("open_vault", {"password": PASSWORD + "!"}), (False, "unlock_failed"))
        self.assertEqual(self.shell.ok("vault_status")["unlocked"], False)
        info = self.shell.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(info["item_count"], 0)
        self.assertEqual(self.shell.ok("vault_status")["unlocked"], True)

    def test_04_create_items(self):
        for key, draft in ITEMS.items():
            resolved, summary, events = self.call_with_events("create_item", {"draft": draft})
            self.assertTrue(resolved, f"{key}: {summary}")
            self.assertEqual(events, [("zorv://items-changed", {})], key)
            self.assertEqual(list(summary), ["id", "kind", "title", "tags", "created_at", "modified_at",
                                             "expires_at", "version"])
            self.assertRegex(summary["id"], "^[0-9a-f]{32}$")
            self.assertEqual((summary["kind"], summary["title"], summary["tags"], summary["version"]),
                             (draft["kind"], draft["title"], draft["tags"], 1))
            self.assertEqual(summary["expires_at"], draft.get("expires_at", 0))
            self.ids[key] = summary["id"]
        # A card whose number fails the check is refused; nothing is announced.
        bad = json.loads(json.dumps(ITEMS["credit_card"]))
        bad["fields"][1]["value"] = "4111 1111 1111 1112"
        self.assertEqual(self.call_with_events("create_item", {"draft": bad}), (False, "kind_mismatch", []))

    def test_05_list_search_and_detail_carry_no_secret(self):
        listed = self.shell.ok("list_items")
        self.assertEqual([s["id"] for s in listed], list(self.ids.values()))
        texts = [json.dumps(listed)]
        for key, item_id in self.ids.items():
            detail = self.shell.ok("get_item", {"id": item_id})
            self.assertEqual(list(detail), ["meta", "fields"])
            self.assertEqual(detail["meta"], listed[list(self.ids).index(key)])
            texts.append(json.dumps(detail))
        card = self.shell.ok("get_item", {"id": self.ids["credit_card"]})
        self.assertIn({"kind": "text", "name": "card_last4", "value": "1111"}, card["fields"])
        self.assertIn({"kind": "secret", "name": "card_number"}, card["fields"])
        env = self.shell.ok("get_item", {"id": self.ids["env"]})
        self.assertEqual(env["fields"][:2], [{"kind": "secret", "name": "API_KEY"},
                                             {"kind": "secret", "name": "API_KEY", "branch": "prod"}])
        for query, expected in [("  MAIL ", ["login"]), ("credit", ["credit_card"]), ("personal", ["login"]),
                                ("db.LOCAL", ["env"]), ("login-secret", []), ("", list(self.ids)),
                                ("x" * 1025, [])]:
            found = self.shell.ok("search_items", {"query": query})
            self.assertEqual([s["id"] for s in found], [self.ids[k] for k in expected], query[:20])
            texts.append(json.dumps(found))
        # Ids are random hexadecimal text and times are the clock's seconds; either can hold a short
        # secret such as a 3-digit code by chance. Ids are checked above against the ids the vault
        # gave and times are the vault's own, so only the rest is searched.
        id_pattern = re.compile(r'"id": "[0-9a-f]{32}"')
        time_pattern = re.compile(r'"(created_at|modified_at|expires_at)": [0-9]+')
        for text in texts:
            rest = time_pattern.sub(r'"\1": 0', id_pattern.sub('"id": ""', text))
            for secret in SECRETS:
                self.assertNotIn(secret, rest)
        upper = self.ids["login"].upper()
        self.assertEqual(self.shell.invoke("get_item", {"id": upper}), (False, "not_found"))
        self.assertEqual(self.shell.invoke("reveal_field", {"itemId": upper, "field": "password"}),
                         (False, "not_found"))

    def test_06_reveal(self):
        reveal = lambda key, field, **kw: self.shell.invoke("reveal_field", {"itemId": self.ids[key], "field": field, **kw})
        self.assertEqual(reveal("login", "password"), (True, {"value": "login-secret-1"}))
        self.assertEqual(reveal("login", "username"), (False, "kind_mismatch"))
        self.assertEqual(reveal("login", "pin"), (False, "no_such_field"))
        self.assertEqual(reveal("env", "API_KEY", branch=None), (True, {"value": "env-default-3"}))
        self.assertEqual(reveal("env", "API_KEY", branch="prod"), (True, {"value": "env-prod-4"}))
        self.assertEqual(reveal("env", "API_KEY", branch="qa"), (False, "no_such_field"))
        codes = self.ids["two_factor_codes"]
        self.assertEqual(self.shell.ok("code_grid", {"itemId": codes}), {"cell_count": 2})
        self.assertEqual(self.shell.ok("reveal_cell", {"itemId": codes, "index": 1}), {"value": "cell-secret-6"})
        self.assertEqual(self.shell.invoke("reveal_cell", {"itemId": codes, "index": 2}), (False, "no_such_field"))
        self.assertEqual(self.shell.invoke("code_grid", {"itemId": self.ids["login"]}), (False, "kind_mismatch"))
        out = self.curl_invoke({"cmd": "reveal_field", "args": {"itemId": self.ids["api_key"], "field": "token"}})
        self.assertEqual(out, b'{"value":"api-secret-2"}')

    def test_07_copy_clears_after_45_seconds_when_unchanged(self):
        copied = self.call_with_events("copy_field", {"itemId": self.ids["login"], "field": "password"})
        self.assertEqual(copied, (True, {"cleared_after_secs": 45}, []))
        board = self.clipboard()
        self.assertEqual((board["text"], board["concealed"]), ("login-secret-1", True))
        self.assertEqual(self.shell.control("GET", "clock/timers"), {"waiting_secs": [45]})

        self.assertEqual(self.shell.control("POST", "clock/advance", {"secs": 40}), {"fired": 0})
        self.assertEqual(self.clipboard()["text"], "login-secret-1")
        self.assertEqual(self.shell.control("POST", "clock/advance", {"secs": 5}), {"fired": 1})
        self.assertTrue(self.stream.readable_now(), "the clear's event came after the answer")
        self.assertEqual(self.stream.drain(), [("zorv://clipboard-cleared", {})])
        self.assertIsNone(self.clipboard()["text"])

        # A later copy replaces the pending clear; content another program put there stays.
        self.shell.ok("copy_cell", {"itemId": self.ids["two_factor_codes"], "index": 0})
        self.shell.control("POST", "clock/advance", {"secs": 30})
        self.assertEqual(self.shell.ok("copy_env", {"itemId": self.ids["env"], "branch": "prod"}),
                         {"cleared_after_secs": 45})
        self.assertEqual(self.clipboard()["text"], "API_KEY=env-prod-4\n")
        self.assertEqual(self.shell.control("GET", "clock/timers"), {"waiting_secs": [45]})
        self.shell.control("POST", "clipboard", {"text": "copied by another program"})
        self.assertEqual(self.shell.control("POST", "clock/advance", {"secs": 45}), {"fired": 1})
        self.assertEqual(self.stream.drain(), [("zorv://clipboard-cleared", {})])
        self.assertEqual(self.clipboard()["text"], "copied by another program")

        self.assertEqual(self.shell.ok("copy_derived", {"itemId": self.ids["wifi"], "format": "wifi_qr"}),
                         {"cleared_after_secs": 45})
        self.assertEqual(self.clipboard()["text"], "WIFI:T:WPA2;S:Home\\;Net;P:wifi-secret-7;;")
        self.assertEqual(self.shell.invoke("copy_derived", {"itemId": self.ids["login"], "format": "wifi_qr"}),
                         (False, "kind_mismatch"))
        self.shell.control("POST", "clock/advance", {"secs": 45})
        self.stream.drain()

    def test_08_update_keeps_secrets_it_names(self):
        item_id = self.ids["login"]
        draft = {"kind": "login", "title": "Mail (old)", "tags": [], "fields": [
            {"kind": "text", "name": "username", "value": "ann@example.org"},
            {"kind": "secret", "name": "old_password", "keep": True, "keep_from": "password"},
            {"kind": "secret", "name": "password", "value": "login-secret-new"}]}
        resolved, summary, events = self.call_with_events("update_item", {"id": item_id, "draft": draft})
        self.assertTrue(resolved, summary)
        self.assertEqual(events, [("zorv://items-changed", {})])
        self.assertEqual((summary["id"], summary["title"]), (item_id, "Mail (old)"))
        reveal = lambda field: self.shell.ok("reveal_field", {"itemId": item_id, "field": field})["value"]
        self.assertEqual(reveal("old_password"), "login-secret-1")
        self.assertEqual(reveal("password"), "login-secret-new")
        self.assertEqual([f["name"] for f in self.shell.ok("get_item", {"id": item_id})["fields"]],
                         ["username", "old_password", "password"])
        # Keeping what is not stored is refused, and the item stays as it was.
        draft["fields"][1]["keep_from"] = "pin"
        self.assertEqual(self.call_with_events("update_item", {"id": item_id, "draft": draft}),
                         (False, "kind_mismatch", []))
        self.assertEqual(reveal("old_password"), "login-secret-1")

    def test_09_delete(self):
        note = self.ids.pop("note")
        self.assertEqual(self.call_with_events("delete_item", {"id": note}),
                         (True, None, [("zorv://items-changed", {})]))
        self.assertEqual(self.shell.invoke("get_item", {"id": note}), (False, "not_found"))
        self.assertEqual(self.call_with_events("delete_item", {"id": note}), (False, "not_found", []))
        self.assertEqual(len(self.shell.ok("list_items")), len(self.ids))

    def test_10_lock_reasons(self):
        for reason in ("timeout", "sleep", "screen_locked"):
            self.shell.ok("open_vault", {"password": PASSWORD})
            self.shell.ok("copy_field", {"itemId": self.ids["api_key"], "field": "token"})
            self.assertIsNotNone(self.clipboard()["text"])
            self.assertIsNone(self.shell.control("POST", "lock", {"reason": reason}))
            self.assertTrue(self.stream.readable_now(), reason)
            self.assertEqual(self.stream.drain(), [("zorv://agent-keys-revoked", {}), ("zorv://clipboard-cleared", {}),
                                                   ("zorv://locked", {"reason": reason})])
            self.assertIsNone(self.clipboard()["text"])
            self.assertEqual(self.shell.control("GET", "clock/timers"), {"waiting_secs": []})
            self.assertEqual(self.shell.invoke("reveal_field", {"itemId": self.ids["api_key"], "field": "token"}),
                             (False, "locked"))
        status, value = self.shell.request("POST", "/__zorv/test/lock", {"reason": "nap"})
        self.assertEqual((status, value),
                         (400, "unknown variant `nap`, expected one of `manual`, `timeout`, `sleep`, `screen_locked`"))

    def test_11_the_file_opens_in_another_process(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.vault).st_mode) & 0o077, 0)
        self.shell.ok("open_vault", {"password": PASSWORD})
        here = self.shell.ok("list_items")
        self.shell.ok("lock_vault")
        other = Headless("--vault", self.vault)
        try:
            self.assertEqual(other.ok("vault_status"),
                             {"vault_exists": True, "unlocked": False, "biometric_enrolled": False})
            self.assertEqual(other.invoke("open_vault", {"password": "wrong password!"}), (False, "unlock_failed"))
            self.assertEqual(other.ok("open_vault", {"password": PASSWORD})["item_count"], len(self.ids))
            self.assertEqual(other.ok("list_items"), here)
            self.assertEqual(other.ok("reveal_field", {"itemId": self.ids["env"], "field": "API_KEY",
                                                       "branch": "prod"}), {"value": "env-prod-4"})
        finally:
            self.assertEqual(other.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
