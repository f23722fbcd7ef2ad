"""The start-up checks through zorv-headless: the page-load route and `ready_for_updates`, in either
order, run the what's-new step and the weekly rule once per process. Without a release feed (no endpoint
or no key, as in a default build) the weekly rule never asks the page for a check."""

import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from headless_client import EventStream, Headless  # noqa: E402
from update_peers import Minisign  # noqa: E402

# The start-up checks read no feed: an address that is never asked, with a real key.
ENDPOINT = "https://127.0.0.1:9/api/v1/update"


class StartupChecks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = self.tmp.name
        self.prefs_path = os.path.join(self.data, "updater.json")
        self.keys = tempfile.TemporaryDirectory()
        self.pubkey = Minisign(self.keys.name, "release").pubkey_base64()

    def tearDown(self):
        self.tmp.cleanup()
        self.keys.cleanup()

    def write_prefs(self, prefs):
        with open(self.prefs_path, "w") as f:
            json.dump(prefs, f)

    def read_prefs(self):
        with open(self.prefs_path) as f:
            return json.load(f)

    def start(self, page_first=True, feed=("--update-endpoint", "--update-pubkey")):
        """A new process: both readiness events, in the given order; the events they caused. `feed` names
        the switches of the release feed it gets."""
        values = {"--update-endpoint": ENDPOINT, "--update-pubkey": self.pubkey}
        shell = Headless("--data-dir", self.data, *[a for switch in feed for a in (switch, values[switch])])
        stream = EventStream(shell.port, shell.token)
        try:
            if page_first:
                shell.control("POST", "page-loaded")
                self.assertEqual(stream.drain(wait=0.2), [], "the page load alone runs nothing")
                self.assertIsNone(shell.ok("ready_for_updates"))
            else:
                self.assertIsNone(shell.ok("ready_for_updates"))
                self.assertEqual(stream.drain(wait=0.2), [], "readiness alone runs nothing")
                shell.control("POST", "page-loaded")
            events = stream.drain(wait=0.5)
            # A reload: neither a second load nor a second call runs the checks again.
            shell.control("POST", "page-loaded")
            self.assertIsNone(shell.ok("ready_for_updates"))
            self.assertEqual(stream.drain(wait=0.3), [])
            return shell, events
        finally:
            stream.close()

    def run_once(self, page_first=True, then=None, **start):
        shell, events = self.start(page_first, **start)
        try:
            if then:
                then(shell)
        finally:
            self.assertEqual(shell.stop(), 0)
        return events

    def test_fresh_data_directory_records_the_version_without_release_notes(self):
        events = self.run_once()
        self.assertNotIn("zorv://whats-new", [name for name, _ in events])
        self.assertEqual(self.read_prefs(),
                         {"auto_check_weekly": True, "last_checked_unix": None, "last_seen_version": "1.0.1"})
        # Never checked yet, so the weekly rule asks the page for a check.
        self.assertEqual(events, [("zorv://check-updates", {"reason": "weekly"})])

    def test_upgrade_shows_unseen_notes_until_dismissed(self):
        now = int(time.time())
        self.write_prefs({"auto_check_weekly": True, "last_checked_unix": now, "last_seen_version": "1.0.0"})
        for page_first in (True, False):
            with self.subTest(page_first=page_first):
                events = self.run_once(page_first)
                self.assertEqual(len(events), 1, events)
                name, payload = events[0]
                self.assertEqual(name, "zorv://whats-new")
                self.assertEqual([r["version"] for r in payload["releases"]], ["1.0.1"])
                release = payload["releases"][0]
                self.assertEqual(list(release), ["version", "date", "sections"])
                self.assertEqual(release["date"], "2026-09-16")
                self.assertEqual([s["title"] for s in release["sections"]], ["Added", "Changed"])
                self.assertEqual(self.read_prefs()["last_seen_version"], "1.0.0")

        self.run_once(then=lambda shell: self.assertIsNone(shell.ok("dismiss_whats_new")))
        self.assertEqual(self.read_prefs(), {"auto_check_weekly": True, "last_checked_unix": now,
                                             "last_seen_version": "1.0.1"})
        self.assertEqual(self.run_once(), [])

    def test_weekly_rule(self):
        now = int(time.time())
        cases = [
            ("seven days old", now - 7 * 24 * 3600 - 5, True, [("zorv://check-updates", {"reason": "weekly"})]),
            ("six days old", now - 6 * 24 * 3600, True, []),
            ("weekly off", now - 70 * 24 * 3600, False, []),
            ("in the future", now + 3600, True, []),
        ]
        for name, stamp, weekly, expected in cases:
            with self.subTest(name):
                self.write_prefs({"auto_check_weekly": weekly, "last_checked_unix": stamp,
                                  "last_seen_version": "1.0.1"})
                self.assertEqual(self.run_once(), expected)

    def test_without_a_feed_no_weekly_check_is_asked_for(self):
        now = int(time.time())
        for feed in ((), ("--update-endpoint",), ("--update-pubkey",)):
            for name, prefs in (("fresh", None),
                                ("a month old", {"auto_check_weekly": True, "last_checked_unix": now - 30 * 86400,
                                                 "last_seen_version": "1.0.1"})):
                with self.subTest(feed=feed, prefs=name):
                    if prefs is None:
                        if os.path.exists(self.prefs_path):
                            os.remove(self.prefs_path)
                    else:
                        self.write_prefs(prefs)
                    shell, events = self.start(feed=feed)
                    try:
                        self.assertEqual(events, [])
                        self.assertEqual(shell.ok("update_feed"), {"configured": False})
                    finally:
                        self.assertEqual(shell.stop(), 0)
                    # The what's-new step still records the running version; nothing else changes.
                    expected = prefs or {"auto_check_weekly": True, "last_checked_unix": None}
                    self.assertEqual(self.read_prefs(), dict(expected, last_seen_version="1.0.1"))
        shell, events = self.start()
        try:
            self.assertEqual(shell.ok("update_feed"), {"configured": True})
        finally:
            shell.stop()

    def test_malformed_prefs_keep_the_checks_quiet(self):
        with open(self.prefs_path, "w") as f:
            f.write('{"auto_check_weekly":true} trailing')
        self.assertEqual(self.run_once(), [])
        with open(self.prefs_path) as f:
            self.assertEqual(f.read(), '{"auto_check_weekly":true} trailing')


if __name__ == "__main__":
    unittest.main()
