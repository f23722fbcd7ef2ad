#!/usr/bin/env python3
"""Menu choices, exports, links and reveal end to end through zorv-headless.

Menu choices made while the window has no focus are parked (last one wins, taken once) and reach the
page as "zorv://menu-action" and as the document event; Lock Vault locks instead. The vault export
copies the sealed file through the save panel (0600, opens with the password in a fresh shell), never
onto the vault itself, and a failed copy leaves the old destination and no temporary file. The grant
log exports as CSV and JSON that Python's own readers read back as the log. Links go to a recording
`xdg-open` on PATH only when allowed; reveal without a file manager opens the vault's folder. Backup
exclusion answers "storage" and never runs a `tmutil`."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from headless_client import EventStream, Headless, ShellCase

PASSWORD = "correct horse battery staple"
HERE = os.path.dirname(os.path.abspath(__file__))
BIN = tempfile.mkdtemp(prefix="zorv-fake-bin-")
OPENED = os.path.join(BIN, "opened.log")
TMUTIL_RAN = os.path.join(BIN, "tmutil.ran")


def install_recorders():
    """A recording xdg-open (one line per call: its arguments as JSON) and a tmutil that marks that it ran."""
    opener = os.path.join(BIN, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/usr/bin/python3\nimport json, sys\n"
                f"open({OPENED!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n")
    tmutil = os.path.join(BIN, "tmutil")
    with open(tmutil, "w") as f:
        f.write(f"#!/bin/sh\ntouch {TMUTIL_RAN}\n")
    for path in (opener, tmutil):
        os.chmod(path, 0o755)
    os.environ["PATH"] = BIN + os.pathsep + os.environ.get("PATH", "")


install_recorders()


def opened(count=None):
    """What the recording xdg-open was handed; with `count`, once it has been handed that many. The
    program does not wait for the opener, so its line may come a moment after the answer."""
    def read():
        if not os.path.exists(OPENED):
            return []
        with open(OPENED) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    deadline = time.monotonic() + 10
    while count is not None and len(read()) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    return read()


def events_named(stream, name, wait=1.0):
    return [e for e in stream.drain(wait) if e[0] == name]


class MenuChoices(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        cls.stream.drain()

    def setUp(self):
        self.shell.control("POST", "focus", {"focused": False})
        self.shell.ok("take_pending_menu_action")
        self.stream.drain(0.3)

    def test_unfocused_choices_park_the_last_one_once(self):
        self.shell.control("POST", "menu", {"id": "new_item"})
        self.shell.control("POST", "menu", {"id": "show_health"})
        self.assertEqual(self.shell.ok("take_pending_menu_action"), "show_health")
        self.assertIsNone(self.shell.ok("take_pending_menu_action"))
        got = self.stream.drain(1.0)
        actions = [json.loads(p) if isinstance(p, str) else p for n, p in got if n == "zorv://menu-action"]
        dom = [p for n, p in got if n == "zorv-menu-action"]
        # Each choice has its own thread; their dispatches run in the order the threads wake.
        self.assertCountEqual(actions, [{"id": "new_item"}, {"id": "show_health"}])
        self.assertCountEqual(dom, ["new_item", "show_health"])

    def test_focused_choice_is_delivered_but_not_parked(self):
        self.shell.control("POST", "focus", {"focused": True})
        self.shell.control("POST", "menu", {"id": "copy_password"})
        got = self.stream.drain(1.0)
        self.assertIn(("zorv://menu-action", {"id": "copy_password"}), got)
        self.assertIsNone(self.shell.ok("take_pending_menu_action"))

    def test_ids_outside_the_filter_get_the_event_but_no_document_event(self):
        self.shell.control("POST", "focus", {"focused": True})
        for bad in ["Upper", "with-hyphen", "quote'", "x" * 33]:
            self.shell.control("POST", "menu", {"id": bad})
        got = self.stream.drain(1.0)
        self.assertEqual(len([n for n, _ in got if n == "zorv://menu-action"]), 4)
        self.assertEqual([p for n, p in got if n == "zorv-menu-action"], [])

    def test_check_for_updates_asks_the_page_and_nothing_else(self):
        self.shell.control("POST", "menu", {"id": "check_for_updates"})
        got = self.stream.drain(1.0)
        self.assertEqual(got, [("zorv://check-updates", {"reason": "manual"})])

    def test_zz_lock_vault_locks_without_a_menu_event(self):
        started = time.monotonic()
        self.shell.control("POST", "menu", {"id": "lock_vault"})
        got = self.stream.drain(1.0)
        self.assertIn(("zorv://locked", {"reason": "manual"}), got)
        self.assertNotIn("zorv://menu-action", [n for n, _ in got])
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        self.assertFalse(self.shell.ok("vault_status")["unlocked"])
        self.assertEqual(self.shell.ok("take_pending_menu_action"), "lock_vault")


class VaultExport(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        cls.item = cls.shell.ok("create_item", {"draft": {
            "kind": "api_key", "title": "Deploy, \"prod\"", "tags": [], "fields": [
                {"kind": "secret", "name": "token", "value": "ghp-secret"}]}})["id"]

    def vault_bytes(self):
        with open(self.vault, "rb") as f:
            return f.read()

    def save_answers(self, *answers):
        self.shell.control("POST", "save-panel", {"answers": list(answers)})

    def test_cancelled_panel_answers_false_and_writes_nothing(self):
        before = set(os.listdir(self.dir))
        self.save_answers(None)
        self.assertIs(self.shell.ok("export_vault"), False)
        self.assertEqual(set(os.listdir(self.dir)), before)
        shown = self.shell.control("GET", "save-panel")["shown"][-1]
        self.assertEqual(shown["title"], "Export vault")
        self.assertEqual(shown["prompt"], "Export")
        self.assertEqual(shown["suggested_name"], "vault.zorv")
        self.assertEqual(shown["start_directory"], self.dir)

    def test_export_is_a_0600_copy_that_opens_with_the_password(self):
        out = tempfile.mkdtemp(dir=self.dir)
        dest = os.path.join(out, "backup.zorv")
        old = os.umask(0)
        try:
            self.save_answers(dest)
            self.assertIs(self.shell.ok("export_vault"), True)
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o600)
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), self.vault_bytes())
        self.assertEqual(os.listdir(out), ["backup.zorv"])
        fresh = Headless("--vault", dest, "--floor-kdf")
        try:
            fresh.ok("open_vault", {"password": PASSWORD})
            self.assertEqual([i["id"] for i in fresh.ok("list_items")], [self.item])
        finally:
            fresh.stop()

    def test_the_vault_itself_is_never_written(self):
        link = os.path.join(self.dir, "link-to-vault.zorv")
        os.symlink(self.vault, link)
        before = self.vault_bytes()
        mtime = os.stat(self.vault).st_mtime_ns
        for dest in (self.vault, link, os.path.join(self.dir, ".", "vault.zorv")):
            self.save_answers(dest)
            self.assertIs(self.shell.ok("export_vault"), True, dest)
        self.assertEqual(self.vault_bytes(), before)
        self.assertEqual(os.stat(self.vault).st_mtime_ns, mtime)
        self.assertTrue(os.path.islink(link))
        self.assertFalse([n for n in os.listdir(self.dir) if ".tmp" in n])

    def test_exports_go_to_tmp_a_shared_folder_and_any_folder_picked(self):
        shared = tempfile.mkdtemp(dir=self.dir)
        os.chmod(shared, 0o775)
        picked = tempfile.mkdtemp(dir=self.dir)
        in_tmp = os.path.join("/tmp", f"zorv-export-{os.getpid()}-{time.monotonic_ns()}.zorv")
        self.addCleanup(lambda: os.path.exists(in_tmp) and os.remove(in_tmp))
        for dest in (in_tmp, os.path.join(shared, "backup.zorv"), os.path.join(picked, "backup.zorv")):
            with self.subTest(dest):
                self.save_answers(dest)
                self.assertIs(self.shell.ok("export_vault"), True)
                self.assertEqual(stat.S_IMODE(os.lstat(dest).st_mode), 0o600)
                with open(dest, "rb") as f:
                    self.assertEqual(f.read(), self.vault_bytes())
                base = os.path.basename(dest)[:-len(".zorv")]
                self.assertEqual([n for n in os.listdir(os.path.dirname(dest)) if n.startswith(base)],
                                 [os.path.basename(dest)], "a temporary was left")

    def test_a_link_at_the_destination_is_replaced_not_followed(self):
        shared = tempfile.mkdtemp(dir=self.dir)
        os.chmod(shared, 0o775)
        victim = os.path.join(self.dir, "someone-elses-file")
        with open(victim, "wb") as f:
            f.write(b"not to be overwritten")
        dest = os.path.join(shared, "backup.zorv")
        os.symlink(victim, dest)
        self.save_answers(dest)
        self.assertIs(self.shell.ok("export_vault"), True)
        self.assertFalse(os.path.islink(dest))
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), self.vault_bytes())
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"not to be overwritten")

    def test_zz_locked_exports_show_no_panel(self):
        self.shell.ok("lock_vault")
        count = len(self.shell.control("GET", "save-panel")["shown"])
        self.assertEqual(self.shell.invoke("export_vault"), (False, "locked"))
        self.assertEqual(self.shell.invoke("export_grant_log", {"format": "csv", "includeHandles": False}),
                         (False, "locked"))
        self.assertEqual(len(self.shell.control("GET", "save-panel")["shown"]), count)
        self.shell.ok("open_vault", {"password": PASSWORD})


# Starts the program with no file larger than 64 KiB allowed (the signal that would end it ignored), so a
# vault copy fails part way through.
SIZE_LIMITED = ("/usr/bin/python3", "-c",
                "import os, resource, signal, sys\n"
                "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                "resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))\n"
                "os.execv(sys.argv[1], sys.argv[1:])")


class FailedExport(unittest.TestCase):
    def test_a_failed_copy_leaves_the_old_destination_and_no_temporary(self):
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault.zorv")
            maker = Headless("--vault", vault, "--floor-kdf")
            try:
                maker.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
            finally:
                maker.stop()
            self.assertGreater(os.path.getsize(vault), 65536)
            out = os.path.join(tmp, "out")
            os.mkdir(out, 0o700)
            dest = os.path.join(out, "backup.zorv")
            with open(dest, "wb") as f:
                f.write(b"the previous backup")
            limited = Headless("--vault", vault, "--floor-kdf", launcher=SIZE_LIMITED)
            try:
                limited.ok("open_vault", {"password": PASSWORD})
                limited.control("POST", "save-panel", {"answers": [dest]})
                self.assertEqual(limited.invoke("export_vault"), (False, "storage"))
            finally:
                limited.stop()
            with open(dest, "rb") as f:
                self.assertEqual(f.read(), b"the previous backup")
            self.assertEqual(os.listdir(out), ["backup.zorv"])

    @unittest.skipIf(os.geteuid() == 0, "root writes into read-only folders")
    def test_a_read_only_folder_keeps_its_old_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault.zorv")
            shell = Headless("--vault", vault, "--floor-kdf")
            out = os.path.join(tmp, "out")
            os.mkdir(out, 0o700)
            dest = os.path.join(out, "backup.zorv")
            with open(dest, "wb") as f:
                f.write(b"old")
            os.chmod(out, 0o500)
            try:
                shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
                shell.control("POST", "save-panel", {"answers": [dest]})
                self.assertEqual(shell.invoke("export_vault"), (False, "storage"))
                self.assertEqual(os.listdir(out), ["backup.zorv"])
                with open(dest, "rb") as f:
                    self.assertEqual(f.read(), b"old")
            finally:
                os.chmod(out, 0o700)
                shell.stop()


class GrantLogExport(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        item = cls.shell.ok("create_item", {"draft": {
            "kind": "api_key", "title": 'Work, "token"', "tags": [], "fields": [
                {"kind": "secret", "name": "token", "value": "ghp-never-exported"}]}})["id"]
        grant = cls.shell.control("POST", "grants/mint", {"item_id": item, "field": "token", "service": "github",
                                                          "alias": "work", "ttl_secs": 60})
        cls.shell.control("POST", "grants/revoke", {"handle": grant["handle"]})
        cls.log = cls.shell.control("GET", "grants/log")["events"]

    def parse(self, fmt, path):
        out = subprocess.run([sys.executable, os.path.join(HERE, "grant_log_parse.py"), fmt, path],
                             capture_output=True, text=True, timeout=60, check=True)
        return json.loads(out.stdout)

    def expected(self, whole_handles):
        rows = []
        for e in self.log:
            row = {k: ("" if e.get(k) is None else e.get(k)) for k in
                   ["ts", "op", "title", "item_id", "field", "handle", "expires_at", "run_id", "reason", "alias",
                    "dest_host", "status"]}
            if not whole_handles and len(row["handle"].encode()) > 8:
                row["handle"] = row["handle"][:8] + "\u2026"
            rows.append(row)
        return rows

    def test_upper_case_format_is_refused_before_any_panel(self):
        count = len(self.shell.control("GET", "save-panel")["shown"])
        self.assertEqual(self.shell.invoke("export_grant_log", {"format": "CSV", "includeHandles": False}),
                         (False, "kind_mismatch"))
        self.assertEqual(len(self.shell.control("GET", "save-panel")["shown"]), count)

    def test_csv_and_json_read_back_as_the_log(self):
        self.assertGreaterEqual(len(self.log), 2)
        for fmt, whole in (("csv", False), ("json", True), ("csv", True), ("json", False)):
            dest = os.path.join(self.dir, f"log-{whole}.{fmt}")
            self.shell.control("POST", "save-panel", {"answers": [dest]})
            self.assertIs(self.shell.ok("export_grant_log", {"format": fmt, "includeHandles": whole}), True)
            shown = self.shell.control("GET", "save-panel")["shown"][-1]
            self.assertEqual((shown["title"], shown["suggested_name"]), ("Export grant log", f"zorv-grant-log.{fmt}"))
            self.assertEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o600, dest)
            with open(dest, "rb") as f:
                self.assertNotIn(b"ghp-never-exported", f.read())
            self.assertEqual(self.parse(fmt, dest), self.expected(whole), (fmt, whole))
        self.assertFalse([n for n in os.listdir(self.dir) if ".tmp" in n])

    def test_the_log_goes_to_tmp_and_to_a_shared_folder(self):
        shared = tempfile.mkdtemp(dir=self.dir)
        os.chmod(shared, 0o775)
        in_tmp = os.path.join("/tmp", f"zorv-grant-log-{os.getpid()}-{time.monotonic_ns()}.csv")
        self.addCleanup(lambda: os.path.exists(in_tmp) and os.remove(in_tmp))
        for dest in (in_tmp, os.path.join(shared, "zorv-grant-log.csv")):
            with self.subTest(dest):
                self.shell.control("POST", "save-panel", {"answers": [dest]})
                self.assertIs(self.shell.ok("export_grant_log", {"format": "csv", "includeHandles": False}), True)
                self.assertEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o600)
                self.assertEqual(self.parse("csv", dest), self.expected(False))

    def test_cancelled_panel_answers_false(self):
        self.shell.control("POST", "save-panel", {"answers": [None]})
        before = set(os.listdir(self.dir))
        self.assertIs(self.shell.ok("export_grant_log", {"format": "json", "includeHandles": False}), False)
        self.assertEqual(set(os.listdir(self.dir)), before)


class LinksAndReveal(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()

    def setUp(self):
        if os.path.exists(OPENED):
            os.remove(OPENED)

    def test_help_and_release_notes_reach_the_opener_exactly(self):
        self.shell.ok("open_help_link", {"kind": "docs"})
        self.shell.ok("open_help_link", {"kind": "support"})
        self.shell.ok("open_changelog")
        got = opened(3)
        self.assertEqual(len(got), 3)
        for args in got:
            self.assertEqual(len(args), 1)
            self.assertTrue(args[0].startswith("https://"), args)
        # Three openers run side by side: their lines may land in any order.
        self.assertEqual(sorted(self.shell.control("GET", "opened")["launched"]), sorted(a[0] for a in got))
        resolved, _ = self.shell.invoke("open_help_link", {"kind": "Docs"})
        self.assertFalse(resolved)

    def test_reveal_without_a_file_manager_opens_the_folder(self):
        self.assertIsNone(self.shell.ok("reveal_vault_in_finder"))
        self.assertEqual(opened(1), [[self.dir]])

    def test_backup_exclusion_answers_storage_and_runs_nothing(self):
        self.assertEqual(self.shell.invoke("get_tmutil_exclusion"), (False, "storage"))
        self.assertEqual(self.shell.invoke("set_tmutil_exclusion", {"excluded": True}), (False, "storage"))
        self.assertFalse(os.path.exists(TMUTIL_RAN))


if __name__ == "__main__":
    unittest.main()
