#!/usr/bin/env python3
"""The file inspector and the shredder end to end through zorv-headless: the commands' JSON, the open
panels answered by the test route, a long shred polled from a second connection while it runs on the
blocking pool, and the system calls of a shred as strace sees them."""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from headless_client import Headless, ShellCase

PASSWORD = "correct horse battery staple"
PNG = bytes.fromhex("89504E470D0A1A0A0000000D49484452") + bytes(range(48))
AT_REST = {"active": False, "bytes_written": 0, "bytes_total": 0, "pass": 0, "passes": 0}


def second_connection(shell):
    """Another page connection to the same shell, so one call can be made while another waits."""
    conn = http.client.HTTPConnection("127.0.0.1", shell.port, timeout=120)

    def invoke(cmd, args=None):
        conn.request("POST", "/__zorv/invoke", body=json.dumps({"cmd": cmd, "args": args or {}}).encode(),
                     headers={"X-Zorv-Token": shell.token, "Content-Type": "application/json"})
        resp = conn.getresponse()
        return resp.status, json.loads(resp.read())
    return conn, invoke


class FileTools(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.shell.ok("lock_vault")  # every file tool works while locked
        cls.work = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()
        super().tearDownClass()

    def write(self, name, content):
        path = os.path.join(self.work.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_inspect_file_answers_in_its_key_order(self):
        path = self.write("shot.PNG", PNG)
        got = self.shell.ok("inspect_file", {"path": path})
        self.assertEqual(list(got), ["status", "filename", "size_bytes", "magic_hex", "magic_ascii", "inferred_mime",
                                     "declared_ext", "match_status", "entropy", "entropy_verdict", "preview"])
        self.assertEqual(got["status"], "ready")
        self.assertEqual(got["filename"], "shot.PNG")
        self.assertEqual(got["magic_hex"], "89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52")
        self.assertEqual((got["inferred_mime"], got["declared_ext"], got["match_status"]), ("image/png", "png", "match"))
        self.assertEqual(got["preview"], list(PNG))
        self.assertEqual(self.shell.ok("inspect_file", {"path": self.work.name}),
                         {"status": "error", "code": "is_directory", "message": "Cannot inspect a directory"})
        os.mkfifo(os.path.join(self.work.name, "fifo"))
        self.assertEqual(self.shell.ok("inspect_file", {"path": os.path.join(self.work.name, "fifo")})["code"], "io")
        self.assertEqual(self.shell.invoke("inspect_file", {"path": 5}),
                         (False, "invalid args `path` for command `inspect_file`: invalid type: integer `5`, expected a string"))

    def test_panels_of_both_tools(self):
        before = len(self.shell.control("GET", "open-panel")["shown"])
        path = self.write("chosen.json", b'  {"a": 1}')
        self.shell.control("POST", "open-panel", {"answers": [path, None, path, None]})
        self.assertEqual(self.shell.ok("pick_inspect_file")["match_status"], "match")
        self.assertEqual(self.shell.ok("pick_inspect_file"), {"status": "cancelled"})
        self.assertEqual(self.shell.ok("pick_shred_file"),
                         {"status": "ready", "path": path, "name": "chosen.json", "bytes": 10})
        self.assertEqual(self.shell.ok("pick_shred_file"), {"status": "cancelled"})
        shown = self.shell.control("GET", "open-panel")["shown"][before:]
        self.assertEqual([(p["title"], p["message"], p["extensions"], p["start_directory"]) for p in shown],
                         [("Inspect file", "Choose a file to analyse.", [], None)] * 2 +
                         [("Shred file", "Choose a file to overwrite and permanently remove.", [], None)] * 2)
        self.assertTrue(os.path.exists(path))

    def test_refusals_and_argument_errors(self):
        self.assertEqual(self.shell.ok("preview_shred_target", {"path": self.vault})["code"], "vault_protected")
        os.link(self.vault, os.path.join(self.work.name, "innocent"))
        self.assertEqual(self.shell.ok("shred_file", {"path": os.path.join(self.work.name, "innocent"), "passes": 1}),
                         {"status": "error", "code": "vault_protected", "message": "Cannot shred a vault file"})
        self.assertEqual(self.shell.ok("preview_shred_target", {"path": "/etc/hostname"})["code"], "system_file")
        target = self.write("kept", b"kept")
        self.assertEqual(self.shell.ok("shred_file", {"path": target, "passes": 2})["code"], "invalid_passes")
        resolved, text = self.shell.invoke("shred_file", {"path": target, "passes": 256})
        self.assertFalse(resolved)
        self.assertIn("invalid args `passes` for command `shred_file`", text)
        self.assertEqual(self.shell.ok("shred_status"), AT_REST)
        # The vault still opens after every refusal.
        self.shell.ok("open_vault", {"password": PASSWORD})
        self.shell.ok("lock_vault")

    def test_a_long_shred_is_polled_while_it_runs(self):
        size = 32 * 1024 * 1024
        target = self.write("big", os.urandom(size))
        other = self.write("other", b"not yet")
        conn, invoke = second_connection(self.shell)
        outcome = {}
        runner = threading.Thread(target=lambda: outcome.update(
            answer=self.shell.ok("shred_file", {"path": target, "passes": 35})))
        runner.start()
        seen = []
        busy = None
        while runner.is_alive():
            status, value = invoke("shred_status")
            self.assertEqual(status, 200)
            if value["active"]:
                seen.append(value)
                if busy is None:
                    busy = invoke("shred_file", {"path": other, "passes": 1})
            time.sleep(0.05)
        runner.join()
        conn.close()
        self.assertEqual(outcome["answer"]["status"], "success", outcome)
        self.assertEqual(outcome["answer"]["bytes_overwritten"], 35 * size)
        self.assertEqual(outcome["answer"]["passes_completed"], 35)
        self.assertGreater(len(seen), 2)
        self.assertTrue(all(s["bytes_total"] == 35 * size and s["passes"] == 35 for s in seen))
        written = [s["bytes_written"] for s in seen]
        self.assertEqual(written, sorted(written))
        self.assertLess(written[0], written[-1])
        self.assertLess(seen[0]["pass"], seen[-1]["pass"])
        self.assertEqual(busy, (200, {"status": "error", "code": "busy", "message": "A shred is already in progress."}))
        self.assertEqual(self.shell.ok("shred_status"), AT_REST)
        self.assertFalse(os.path.exists(target))
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"not yet")


def tracer_of(pid, tid):
    """The TracerPid of one thread."""
    with open(f"/proc/{pid}/task/{tid}/status") as f:
        for line in f:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


@unittest.skipUnless(shutil.which("strace"), "strace is installed by scripts/install-deps.sh")
class ShredUnderStrace(unittest.TestCase):
    """The system calls of one 3-pass shred of 100,000 bytes, made by the real shell with strace attached."""

    def test_system_calls_of_a_shred(self):
        with tempfile.TemporaryDirectory() as tmp:
            logs = os.path.join(tmp, "logs")
            os.mkdir(logs)
            work = os.path.join(tmp, "files")
            os.mkdir(work)
            target = os.path.join(work, "target.bin")
            with open(target, "wb") as f:
                f.write(os.urandom(100_000))
            linked = os.path.join(work, "hard-link")
            os.link(target, linked)
            # The vault's directory is out of bounds for the shredder: it lives apart from the files.
            shell = Headless("--vault", os.path.join(tmp, "vault", "vault.zorv"))
            # The shell refuses to start traced, so strace attaches to it once it runs (root may trace a
            # process that is not dumpable), every thread of it and each it starts later. One log per thread:
            # the shred's calls come in order, never split by another thread's.
            tracer = subprocess.Popen([
                "strace", "-f", "-ff", "-qq", "-s", "64", "-o", os.path.join(logs, "t"), "-p", str(shell.proc.pid),
                "-e", "trace=openat,open,fstat,newfstatat,statx,fsync,rename,renameat,renameat2,unlinkat,unlink"])
            try:
                def attached():
                    tasks = os.listdir(f"/proc/{shell.proc.pid}/task")
                    return all(tracer_of(shell.proc.pid, t) == tracer.pid for t in tasks)
                deadline = time.monotonic() + 30
                while not attached():
                    self.assertLess(time.monotonic(), deadline, "strace never attached to every thread of the shell")
                    time.sleep(0.05)
                answer = shell.ok("shred_file", {"path": target, "passes": 3})
            finally:
                tracer.send_signal(signal.SIGINT)  # lets go of the shell, which goes on
                tracer.wait(timeout=20)
                self.assertEqual(shell.stop(), 0)
            self.assertEqual(answer["status"], "success")
            self.assertEqual((answer["bytes_overwritten"], answer["passes_completed"]), (300_000, 3))
            self.assertIn("other name remains", answer["storage_note"])
            with open(linked, "rb") as f:
                last = f.read()
            self.assertEqual(len(last), 100_000)
            self.assertNotIn(last[:4096], (bytes(4096), b"\xff" * 4096))
            self.assertEqual(sorted(os.listdir(work)), ["hard-link"])

            texts = []
            for name in os.listdir(logs):
                with open(os.path.join(logs, name)) as f:
                    texts.append(f.read())
            text = next(text for text in texts if '"target.bin", O_RDWR' in text)
            lines = [re.sub(r"\s+= ", " = ", l) for l in text.splitlines()]  # strace pads short calls
            # The file opened beneath its directory, without following a link, then its descriptor checked.
            dir_open = next(l for l in lines if re.search(r'open(at)?\(.*"%s", O_RDONLY\|.*O_DIRECTORY' % re.escape(work), l))
            dir_fd = re.search(r"= (\d+)$", dir_open).group(1)
            opened = next(l for l in lines if '"target.bin", O_RDWR' in l)
            self.assertIn("O_NOFOLLOW", opened)
            self.assertTrue(opened.startswith("openat(%s, " % dir_fd), opened)
            fd = re.search(r"= (\d+)$", opened).group(1)
            after = lines[lines.index(opened) + 1:]
            self.assertRegex(after[0], r'^(fstat\(%s,|newfstatat\(%s, "",|statx\(%s, "",)' % (fd, fd, fd))
            renamed = next(l for l in after if "rename" in l)
            new_name = re.fullmatch(
                r'renameat2\(%s, "target.bin", %s, "([0-9a-f]{32})", RENAME_NOREPLACE\) = 0' % (dir_fd, dir_fd), renamed)
            self.assertIsNotNone(new_name, renamed)
            fsyncs = [l for l in after if l.startswith("fsync(%s)" % fd)]
            self.assertEqual(len([l for l in after[:after.index(renamed)] if l in fsyncs]), 6)  # two per pass
            self.assertEqual(len(fsyncs), 8)
            unlinked = next(l for l in after if l.startswith("unlinkat("))
            self.assertEqual(unlinked, 'unlinkat(%s, "%s", 0) = 0' % (dir_fd, new_name.group(1)))
            self.assertIn("fsync(%s) = 0" % dir_fd, after[after.index(unlinked) + 1:])


if __name__ == "__main__":
    unittest.main()
