"""The update check, download and install through zorv-headless against real peers: a Python HTTPS
server with a certificate from an `openssl req` authority, and packages signed by `minisign -S -t`.
A good release is installed into the version layout and asks for the restart; every bad one leaves the
installed files exactly as they were."""

import json
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from headless_client import EventStream, Headless  # noqa: E402
from update_peers import FeedServer, Minisign, Route, closed_port, make_ca, make_leaf  # noqa: E402

RUNNING = "1.0.1"
NEXT = "1.0.2"
OLD_PROGRAM = b"\x7fELF the running program 1.0.1\n"
FEED_PATH = "/api/v1/update"


def feed(version, url, signature, notes="Faster unlock.\nFixed the tray icon.", pub_date="2024-03-05T00:00:00Z"):
    doc = {"version": version, "platforms": {"linux-x86_64": {"url": url, "signature": signature}},
           "unknown": {"ignored": True}}
    if notes is not None:
        doc["notes"] = notes
    if pub_date is not None:
        doc["pub_date"] = pub_date
    return Route(json.dumps(doc).encode(), content_type="application/json")


class UpdateCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = cls.tmp.name
        cls.ca = make_ca(d, "good")
        leaf, leaf_key = make_leaf(d, "good", "server")
        cls.misnamed = make_leaf(d, "good", "misnamed", san="DNS:updates.example.invalid")
        make_ca(d, "rogue")
        cls.rogue = make_leaf(d, "rogue", "rogue-server")
        cls.key = Minisign(d, "release")
        cls.other_key = Minisign(d, "other")
        # The package: bytes of every value, large enough for many chunks.
        cls.package = bytes(range(256)) * 4096 + b"tail"
        cls.package_path = os.path.join(d, "zorv-1.0.2")
        with open(cls.package_path, "wb") as f:
            f.write(cls.package)
        cls.good_sig = cls.key.sign(cls.package_path, f"zorv {NEXT} linux-x86_64")
        cls.server = FeedServer(leaf, leaf_key)
        cls.root = os.path.join(d, "install")
        cls.data = os.path.join(d, "data")
        os.mkdir(cls.data)
        cls.shell = cls.start(cls.server.url(FEED_PATH))
        cls.stream = EventStream(cls.shell.port, cls.shell.token)

    @classmethod
    def start(cls, endpoint, ca=None):
        return Headless("--data-dir", cls.data, "--update-endpoint", endpoint, "--update-ca", ca or cls.ca,
                        "--update-pubkey", cls.key.pubkey_base64(), "--install-root", cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        status = cls.shell.stop()
        cls.server.stop()
        cls.tmp.cleanup()
        if status != 0:
            raise RuntimeError(f"zorv-headless ended with status {status}")

    def setUp(self):
        # A fresh layout: the running version installed and current; no preferences yet.
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "versions", RUNNING))
        with open(os.path.join(self.root, "versions", RUNNING, "zorv"), "wb") as f:
            f.write(OLD_PROGRAM)
        os.symlink(os.path.join("versions", RUNNING), os.path.join(self.root, "current"))
        prefs = os.path.join(self.data, "updater.json")
        if os.path.exists(prefs):
            os.remove(prefs)
        self.server.routes = {}
        self.server.requests.clear()
        self.stream.drain(wait=0.1)
        self.restarts_before = self.restarts()

    def restart_requested(self):
        """Whether this test's install asked for a restart (exactly once)."""
        count = self.restarts() - self.restarts_before
        self.assertIn(count, (0, 1))
        return count == 1

    # ---- helpers ----

    def serve(self, feed_route, package_route=None, package_path="/pkg/zorv-1.0.2"):
        self.server.routes[FEED_PATH] = feed_route
        if package_route is not None:
            self.server.routes[package_path] = package_route

    def package_url(self, path="/pkg/zorv-1.0.2"):
        return self.server.url(path)

    def layout(self):
        versions = sorted(os.listdir(os.path.join(self.root, "versions")))
        current = os.readlink(os.path.join(self.root, "current"))
        files = {}
        for v in versions:
            p = os.path.join(self.root, "versions", v, "zorv")
            if os.path.exists(p):
                with open(p, "rb") as f:
                    files[v] = f.read()
        return versions, current, files

    def assertUntouched(self):
        versions, current, files = self.layout()
        self.assertEqual(versions, [RUNNING], "no partial or new version directory is left")
        self.assertEqual(current, os.path.join("versions", RUNNING))
        self.assertEqual(files, {RUNNING: OLD_PROGRAM})

    def progress(self):
        return [data for name, data in self.stream.drain(wait=0.3) if name == "zorv://update-progress"]

    def restarts(self):
        return self.shell.control("GET", "update/restart")["requests"]

    def prefs(self):
        with open(os.path.join(self.data, "updater.json")) as f:
            return json.load(f)

    # ---- the good release ----

    def test_a_check_answers_the_offer_and_stamps(self):
        self.serve(feed(NEXT, self.package_url(), self.good_sig))
        before = int(time.time())
        self.assertEqual(self.shell.ok("check_update"),
                         {"version": NEXT, "notes": "Faster unlock.\nFixed the tray icon.",
                          "pub_date": "2024-03-05 0:00:00.0 +00:00:00"})
        prefs_path = os.path.join(self.data, "updater.json")
        self.assertEqual(stat.S_IMODE(os.stat(prefs_path).st_mode), 0o600)
        prefs = self.prefs()
        self.assertTrue(before <= prefs["last_checked_unix"] <= int(time.time()))
        self.assertEqual(prefs["auto_check_weekly"], True)
        self.assertUntouched()

    def test_a_release_without_notes_or_date_gives_empty_strings(self):
        self.serve(feed(NEXT, self.package_url(), self.good_sig, notes=None,
                        pub_date="2024-03-05T23:59:58.120+05:30"))
        self.assertEqual(self.shell.ok("check_update")["pub_date"], "2024-03-05 23:59:58.12 +05:30:00")
        self.serve(feed(NEXT, self.package_url(), self.good_sig, notes=None, pub_date=None))
        self.assertEqual(self.shell.ok("check_update"), {"version": NEXT, "notes": "", "pub_date": ""})

    def test_b_download_and_install_places_the_package_and_asks_for_the_restart(self):
        # An older version that is neither current nor the new one is removed.
        os.makedirs(os.path.join(self.root, "versions", "1.0.0"))
        self.serve(feed(NEXT, self.package_url(), self.good_sig), Route(self.package))
        self.assertIsNone(self.shell.ok("download_and_install"))
        versions, current, files = self.layout()
        self.assertEqual(versions, [RUNNING, NEXT])
        self.assertEqual(current, os.path.join("versions", NEXT))
        self.assertEqual(files[NEXT], self.package)
        self.assertEqual(files[RUNNING], OLD_PROGRAM)
        mode = stat.S_IMODE(os.stat(os.path.join(self.root, "versions", NEXT, "zorv")).st_mode)
        self.assertEqual(mode, 0o755)
        events = self.progress()
        self.assertGreater(len(events), 1)
        self.assertEqual(sum(e["chunk_length"] for e in events), len(self.package))
        self.assertTrue(all(e["content_length"] == len(self.package) for e in events))
        self.assertTrue(self.restart_requested())
        self.assertIn("last_checked_unix", self.prefs())

    def test_chunked_package_reports_no_length(self):
        legacy_sig = self.key.sign(self.package_path, f"zorv {NEXT} linux-x86_64", legacy=True)
        self.serve(feed(NEXT, self.package_url(), legacy_sig), Route(self.package, framing="chunked"))
        self.assertIsNone(self.shell.ok("download_and_install"))
        events = self.progress()
        self.assertTrue(events)
        self.assertTrue(all(e["content_length"] is None for e in events), events[:3])
        self.assertEqual(sum(e["chunk_length"] for e in events), len(self.package))
        self.assertEqual(self.layout()[2][NEXT], self.package)

    def test_redirects_are_followed_over_https_only(self):
        self.serve(feed(NEXT, self.package_url("/moved"), self.good_sig))
        self.server.routes["/moved"] = Route(status=302, location="/pkg/zorv-1.0.2")
        self.server.routes["/pkg/zorv-1.0.2"] = Route(self.package)
        self.assertIsNone(self.shell.ok("download_and_install"))
        self.assertEqual(self.layout()[1], os.path.join("versions", NEXT))

    # ---- releases that are refused ----

    def expect_refusal(self, code, feed_route, package_route=None):
        self.serve(feed_route, package_route)
        resolved, value = self.shell.invoke("download_and_install")
        self.assertFalse(resolved, value)
        self.assertEqual(value, code)
        self.assertUntouched()
        self.assertFalse(self.restart_requested())
        return self.progress()

    def test_bad_signatures(self):
        flipped = bytearray(self.package)
        flipped[12345] ^= 0x01
        other_sig = self.other_key.sign(self.package_path, f"zorv {NEXT} linux-x86_64")
        relabelled = self.key.sign(self.package_path, "zorv 1.0.3 linux-x86_64")
        cases = {
            "flipped byte": (feed(NEXT, self.package_url(), self.good_sig), Route(bytes(flipped))),
            "another key": (feed(NEXT, self.package_url(), other_sig), Route(self.package)),
            "comment of another version": (feed(NEXT, self.package_url(), relabelled), Route(self.package)),
            "signature not base64": (feed(NEXT, self.package_url(), "@@@"), Route(self.package)),
        }
        for name, (f, p) in cases.items():
            with self.subTest(name):
                self.expect_refusal("update_signature_invalid" if name != "signature not base64" else "update_failed",
                                    f, p)

    def test_older_or_equal_release_is_no_offer(self):
        for version in (RUNNING, "1.0.0", "0.9.9"):
            with self.subTest(version):
                self.serve(feed(version, self.package_url(), self.good_sig), Route(self.package))
                self.assertIsNone(self.shell.ok("check_update"))
                self.assertIsNone(self.shell.ok("download_and_install"))
                self.assertUntouched()
                self.assertEqual(self.progress(), [])
                self.assertNotIn("/pkg/zorv-1.0.2", self.server.requests)
                self.assertIsNotNone(self.prefs()["last_checked_unix"])
        self.assertFalse(self.restart_requested())

    def test_transfer_failures(self):
        cases = [
            ("oversized", "update_failed", Route(self.package[:1 << 20], framing="huge")),
            ("short body", "update_offline", Route(self.package, framing="short")),
            ("wrong content type", "update_failed", Route(self.package, content_type="text/html")),
            ("package 404", "update_offline", None),
            ("redirect to http", "update_failed", Route(status=301, location="http://127.0.0.1:1/pkg")),
        ]
        for name, code, route in cases:
            with self.subTest(name):
                self.server.routes = {}
                events = self.expect_refusal(code, feed(NEXT, self.package_url(), self.good_sig), route)
                if name == "oversized":
                    self.assertEqual(events, [], "nothing of the body was taken")

    def test_feed_failures(self):
        cases = [
            ("feed not JSON", "update_failed", Route(b"<html>", content_type="application/json")),
            ("feed of wrong type", "update_failed", Route(b"{}", content_type="text/plain")),
            ("feed without this platform", "update_failed",
             Route(json.dumps({"version": NEXT, "platforms": {}}).encode(), content_type="application/json")),
            ("feed above 64 KiB", "update_failed",
             Route(json.dumps({"version": NEXT, "notes": "x" * 70000, "platforms": {}}).encode(),
                   content_type="application/json")),
            ("feed answered 500", "update_offline", Route(status=500, content_type="application/json")),
        ]
        for name, code, route in cases:
            with self.subTest(name):
                self.serve(route)
                for command in ("check_update", "download_and_install"):
                    resolved, value = self.shell.invoke(command)
                    self.assertEqual((resolved, value), (False, code), command)
                self.assertFalse(os.path.exists(os.path.join(self.data, "updater.json")),
                                 "a failed check stamps nothing")
                self.assertUntouched()

    def test_malformed_prefs_fail_a_good_check_with_storage(self):
        self.serve(feed(NEXT, self.package_url(), self.good_sig), Route(self.package))
        with open(os.path.join(self.data, "updater.json"), "w") as f:
            f.write("{}")
        self.assertEqual(self.shell.invoke("check_update"), (False, "storage"))
        self.assertEqual(self.shell.invoke("download_and_install"), (False, "storage"))
        self.assertUntouched()

    def test_endpoints_that_cannot_be_trusted_or_reached(self):
        self.serve(feed(NEXT, self.package_url(), self.good_sig), Route(self.package))
        rogue = FeedServer(*self.rogue)
        misnamed = FeedServer(*self.misnamed)
        for other in (rogue, misnamed):
            other.routes[FEED_PATH] = self.server.routes[FEED_PATH]
        cases = [
            ("closed port", f"https://127.0.0.1:{closed_port()}{FEED_PATH}", "update_offline"),
            ("certificate from another authority", rogue.url(FEED_PATH), "update_offline"),
            ("host name not in the certificate", misnamed.url(FEED_PATH), "update_offline"),
            ("http endpoint", f"http://127.0.0.1:{self.server.port}{FEED_PATH}", "update_failed"),
            ("no endpoint", "", "update_failed"),
        ]
        try:
            for name, endpoint, code in cases:
                with self.subTest(name):
                    shell = self.start(endpoint)
                    try:
                        self.assertEqual(shell.invoke("check_update"), (False, code))
                        self.assertEqual(shell.invoke("download_and_install"), (False, code))
                    finally:
                        self.assertEqual(shell.stop(), 0)
                    self.assertUntouched()
                    self.assertFalse(os.path.exists(os.path.join(self.data, "updater.json")))
        finally:
            rogue.stop()
            misnamed.stop()

    def test_not_installed_in_the_layout(self):
        self.serve(feed(NEXT, self.package_url(), self.good_sig), Route(self.package))
        os.remove(os.path.join(self.root, "current"))
        os.symlink(os.path.join(self.root, "versions", RUNNING), os.path.join(self.root, "current.keep"))
        before = len([p for p in self.server.requests if p.startswith("/pkg/")])
        self.assertEqual(self.shell.invoke("download_and_install"), (False, "update_failed"))
        self.assertEqual(len([p for p in self.server.requests if p.startswith("/pkg/")]), before,
                         "nothing is downloaded")
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "versions"))), [RUNNING])


if __name__ == "__main__":
    unittest.main()
