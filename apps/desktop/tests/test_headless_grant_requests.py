#!/usr/bin/env python3
"""Grant requests end to end through zorv-headless with notifications recorded: a filed request reaches
the page as "zorv://grant-request" and the list, a notification shows its item, approval mints a grant
for the default time on the proxy's endpoint, a denial keeps the scope quiet but listed, and an
always-approve rule is stored (checked by an independent reader of the vault file), listed for a day
and revoked once. Decisions on a request already decided answer "not_found"."""

import time
import unittest

from headless_client import ShellCase, read_vault

PASSWORD = "correct horse battery staple"


class GrantRequests(ShellCase):
    """One vault through a sequence of requests; the steps run in order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.start_shell("--notifications")
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        cls.item = cls.shell.ok("create_item", {"draft": {
            "kind": "api_key", "title": 'Work "token"', "tags": [], "fields": [
                {"kind": "text", "name": "endpoint", "value": "https://api.github.com"},
                {"kind": "secret", "name": "token", "value": "ghp-secret"}]}})["id"]
        cls.stream.drain()

    def file(self, scope):
        return self.shell.control("POST", "grant-request", {"scope": scope})

    def notifications(self, at_least, wait=5.0):
        deadline = time.monotonic() + wait
        while True:
            bodies = self.shell.control("GET", "notifications")["bodies"]
            if len(bodies) >= at_least or time.monotonic() > deadline:
                return bodies
            time.sleep(0.05)

    def read_vault(self):
        return read_vault(self.vault, PASSWORD, self.tmp.name)

    def test_01_refusals_before_the_queue(self):
        for scope in ["github", "GitHub:Work", "nosuch:work"]:
            status, _ = self.shell.request("POST", "/__zorv/test/grant-request", {"scope": scope})
            self.assertNotEqual(status, 200, scope)
        self.assertEqual(self.shell.ok("list_grant_requests"), [])

    def test_02_filed_request_is_signalled_listed_and_notified(self):
        filed = self.file("github:work")
        self.assertEqual((filed["outcome"], filed["notify"]), ("queued", True))
        self.assertIn(("zorv://grant-request", {}), [(e[0], e[1]) for e in self.stream.drain()])
        self.assertEqual(self.file("github:work")["outcome"], "already_pending")
        rows = self.shell.ok("list_grant_requests")
        self.assertEqual(rows, [{"request_id": filed["request_id"], "service": "github", "alias": "work",
                                 "title": 'Work "token"', "field": "token", "item_id": self.item,
                                 "unmatched": False}])
        # The only candidate item resolves the scope; the quotes do not reach the notification.
        self.assertEqual(self.notifications(1), ["Grant request \u00b7 Work token (github:work)"])
        type(self).first = filed["request_id"]

    def test_03_approve_once(self):
        before = int(time.time())
        grant = self.shell.ok("approve_grant_request", {"requestId": self.first})
        self.assertEqual(grant["item_id"], self.item)
        self.assertEqual(grant["field"], "token")
        self.assertTrue(grant["endpoint"])
        self.assertTrue(before + 895 <= grant["expires_at"] <= int(time.time()) + 905, grant)
        self.assertEqual(self.shell.invoke("approve_grant_request", {"requestId": self.first}),
                         (False, "not_found"))
        self.assertEqual(self.shell.ok("list_grant_requests"), [])

    def test_04_deny_then_refile_quietly(self):
        filed = self.file("npm:ci")
        self.assertTrue(filed["notify"])
        self.assertEqual(len(self.notifications(2)), 2)
        self.assertIsNone(self.shell.ok("deny_grant_request", {"requestId": filed["request_id"]}))
        self.stream.drain()
        again = self.file("npm:ci")
        self.assertEqual((again["outcome"], again["notify"]), ("queued", False))
        # Stored and signalled, but no new notification.
        self.assertIn("zorv://grant-request", [e[0] for e in self.stream.drain()])
        self.assertEqual([r["request_id"] for r in self.shell.ok("list_grant_requests")], [again["request_id"]])
        time.sleep(0.3)
        self.assertEqual(len(self.notifications(2, wait=0)), 2)
        self.assertIsNone(self.shell.ok("deny_grant_request", {"requestId": again["request_id"]}))

    def test_05_always_approve(self):
        # The clock stands still but for the advances: the rule's last second is the same however slowly
        # the machine runs the steps between.
        self.shell.control("POST", "clock/hold", {"held": True})
        self.addCleanup(self.shell.control, "POST", "clock/hold", {"held": False})
        filed = self.file("github:ci")
        grant = self.shell.ok("confirm_always_approve", {"requestId": filed["request_id"], "ttlSecs": 7200})
        self.assertLessEqual(grant["expires_at"], int(time.time()) + 3605)
        rules = self.read_vault()["always_approve"]
        self.assertEqual(len(rules), 1)
        self.assertEqual((rules[0]["service"], rules[0]["alias"], rules[0]["ttl_cap"]), ("github", "ci", 3600))
        self.assertEqual(rules[0]["expires"] - rules[0]["created"], 86400)
        listed = self.shell.ok("list_always_approve")
        self.assertEqual([(r["service"], r["alias"], r["title"]) for r in listed],
                         [("github", "ci", 'Work "token"')])
        self.assertEqual(listed[0]["remaining_secs"], 86400)
        # Listed up to its last second, and not at its end.
        self.shell.control("POST", "clock/advance", {"secs": listed[0]["remaining_secs"] - 1})
        self.assertEqual([r["remaining_secs"] for r in self.shell.ok("list_always_approve")], [1])
        self.shell.control("POST", "clock/advance", {"secs": 1})
        self.assertEqual(self.shell.ok("list_always_approve"), [])

    def test_06_revoke_once(self):
        self.assertIsNone(self.shell.ok("revoke_always_approve", {"service": "github", "alias": "ci"}))
        self.assertEqual(self.shell.invoke("revoke_always_approve", {"service": "github", "alias": "ci"}),
                         (False, "not_found"))
        self.assertEqual(self.read_vault()["always_approve"], [])
        ops = [e["op"] for e in self.shell.ok("grant_log")]
        self.assertEqual(ops, ["request", "approve", "mint", "request", "deny", "request", "deny", "request",
                               "rule_create", "mint", "rule_revoke"])

    def test_07_lock_empties_the_queue(self):
        self.file("groq:x")
        self.shell.control("POST", "lock", {"reason": "manual"})
        self.assertEqual(self.shell.invoke("list_grant_requests"), (False, "locked"))
        status, value = self.shell.request("POST", "/__zorv/test/grant-request", {"scope": "groq:x"})
        self.assertEqual((status, value), (400, "locked"))
        self.shell.ok("open_vault", {"password": PASSWORD})
        self.assertEqual(self.shell.ok("list_grant_requests"), [])


if __name__ == "__main__":
    unittest.main()
