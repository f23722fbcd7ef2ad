#!/usr/bin/env python3
"""The end of zorv-headless with work in flight. SIGTERM or SIGHUP while an unlock (from the page or the
control socket) or a creation derives its keys at the program's real cost: the end waits for that work,
its caller gets the answer, and then the vault is let go; the program ends with status 0 and leaves
nothing beside the vault (no lock file, no temporary file) or in its runtime directory (no socket file),
and the vault opens as it should. Work that outlasts the end's wait (here: an unlock, a creation or a save
whose vault read or write the test holds) is abandoned instead: its caller gets no answer, and it leaves
nothing either, no lock file and no vault file half written or changed. A creation taken back while
another program renames its own vault over the new one or writes into it, at the very moment the take-back
moves or removes the file (a preloaded library runs that program there), never loses what that program
put there or wrote, and the program says where it is. The vaults are read back by the independent Python
reader (vault_reader.py)."""

import http.client
import json
import os
import shlex
import shutil
import signal
import tempfile
import threading
import time
import unittest

from ctl_client import UNIT, ControlClient
from headless_client import BUILD_DIR, Headless, read_vault
from memory_scan import sanitizer_built

PASSWORD = "correct horse battery staple"
# Long enough for any unlock or creation on any machine: the end that waits is what these tests look at.
WAIT_FOR_ANY = ("--end-wait-ms", "600000")
# Preloaded to play a disk whose every flush takes this long while a switch file exists.
SLOW_FSYNC = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_slow_fsync.so")
SLOW_FLUSH_MS = 4000
# The moments after the lock file appears (the work holds the vault) at which the end is asked for.
MOMENTS = (0.0, 0.2, 0.6)
# Preloaded to run another program just before the program's Nth rename or removal of a file whose name
# begins with the vault's name: the first one of a take-back, or the next.
ACT_BEFORE_REMOVE = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_act_before_remove.so")
# That other program: it writes into the vault file where it finds it (at its path, or at the name it
# was moved aside to), as many bytes as it overwrites, and puts the file's times back as a file system
# of whole seconds would leave them, keeping a copy of what it wrote; then it renames its own vault over
# the path. Each as its arguments ask.
OTHER_PROGRAM = r"""
import os, sys
folder, name, theirs, kept = sys.argv[1:5]
if "write" in sys.argv[5:]:
    for entry in sorted(os.listdir(folder)):
        if entry == name or (entry.startswith(name + ".") and entry.endswith(".aside")):
            path = os.path.join(folder, entry)
            st = os.stat(path)
            with open(path, "r+b") as f:
                f.seek(4096)
                f.write(bytes([0xa5]) * 64)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            with open(path, "rb") as f, open(kept, "wb") as copy:
                copy.write(f.read())
            break
if "rename" in sys.argv[5:]:
    os.rename(theirs, os.path.join(folder, name))
"""


def login(title):
    return {"kind": "login", "title": title, "tags": [], "fields": [
        {"kind": "secret", "name": "password", "value": "pw-" + title}]}


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def control_call(path, request):
    """One control-socket request on a connection of its own: the reply."""
    client = ControlClient(path, timeout=600)
    try:
        return client.call(request)
    finally:
        client.close()


def wait_for(predicate, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.005)


class Background:
    """One call made on a thread of its own, so that the test can end the program while it runs; `outcome`
    is its answer, or the exception that ended it."""

    def __init__(self, call):
        self.outcome = None
        self.thread = threading.Thread(target=self._run, args=(call,), daemon=True)
        self.thread.start()

    def _run(self, call):
        try:
            self.outcome = call()
        except Exception as e:  # noqa: BLE001 - the failure is what some tests expect
            self.outcome = e

    def result(self):
        self.thread.join(timeout=120)
        if self.thread.is_alive():
            raise AssertionError("the call never returned")
        return self.outcome


def page_call(shell, cmd, args):
    """A page call on a connection of its own: (resolved, value)."""
    conn = http.client.HTTPConnection("127.0.0.1", shell.port, timeout=600)
    try:
        conn.request("POST", "/__zorv/invoke", body=json.dumps({"cmd": cmd, "args": args}).encode(),
                     headers={"X-Zorv-Token": shell.token, "Content-Type": "application/json"})
        resp = conn.getresponse()
        return resp.status == 200, json.loads(resp.read())
    finally:
        conn.close()


class Ends(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorv-ends-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, vault, *args, env=()):
        """A shell over `vault` with its sockets in a runtime directory of its own (short: it holds socket
        paths); `env` adds to its environment."""
        run = tempfile.mkdtemp(prefix="zr", dir="/tmp")
        self.addCleanup(shutil.rmtree, run, True)
        shell = Headless("--vault", vault, "--sockets", *args, env=dict(os.environ, XDG_RUNTIME_DIR=run, **dict(env)))
        shell.runtime_dir = os.path.join(run, "zorv")
        shell.ctl = os.path.join(shell.runtime_dir, "ctl.sock")
        wait_for(lambda: os.path.exists(shell.ctl), "the control socket")
        self.addCleanup(lambda: shell.proc.poll() is not None or shell.stop())
        return shell

    def end_with(self, shell, signo):
        """Sends the signal; the program must end by itself with status 0 and leave no socket file."""
        shell.proc.send_signal(signo)
        self.assertEqual(shell.proc.wait(timeout=120), 0, shell.log_lines)
        self.assertEqual(shell.stop(), 0)
        self.assertEqual([n for n in os.listdir(shell.runtime_dir) if n.endswith(".sock")], [])
        self.assertFalse([line for line in shell.log_lines if "Sanitizer" in line], shell.log_lines)

    def make_vault(self, folder, *args):
        vault = os.path.join(self.tmp, folder, "vault.zorv")
        os.makedirs(os.path.dirname(vault), mode=0o700)
        maker = Headless("--vault", vault, *args)
        maker.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        maker.ok("create_item", {"draft": login("kept")})
        self.assertEqual(maker.stop(), 0)
        return vault

    def test_an_unlock_under_way_is_answered_then_its_vault_let_go(self):
        vault = self.make_vault("real")  # the program's real key-derivation cost, calibrated here
        folder = os.path.dirname(vault)
        lock_file = vault + ".lock"
        before = contents(vault)
        for i, moment in enumerate(MOMENTS):
            for via in ("page", "control socket"):
                signo = (signal.SIGTERM, signal.SIGHUP)[i % 2]
                with self.subTest(moment=moment, via=via, signal=signo.name):
                    shell = self.start(vault, *WAIT_FOR_ANY)
                    if via == "page":
                        unlock = Background(lambda: page_call(shell, "open_vault", {"password": PASSWORD}))
                    else:
                        unlock = Background(lambda: control_call(shell.ctl, {"op": "unlock", "password": PASSWORD}))
                    wait_for(lambda: os.path.exists(lock_file), "the unlock's hold of the vault")
                    time.sleep(moment)
                    self.end_with(shell, signo)
                    answer = unlock.result()
                    if via == "page":
                        self.assertEqual(answer[0], True, answer)
                    else:
                        self.assertEqual(answer, UNIT)
                    self.assertEqual(os.listdir(folder), ["vault.zorv"])
        self.assertEqual(contents(vault), before)
        self.assertEqual(read_vault(vault, PASSWORD, self.tmp)["titles"], ["kept"])

    def test_a_creation_under_way_is_finished_then_taken_back_as_nobody_saw_its_cards(self):
        for i, moment in enumerate((0.0, 0.5)):
            signo = (signal.SIGHUP, signal.SIGTERM)[i]
            with self.subTest(moment=moment, signal=signo.name):
                vault = os.path.join(self.tmp, f"new-{i}", "vault.zorv")
                shell = self.start(vault, *WAIT_FOR_ANY)
                create = Background(lambda: page_call(shell, "create_vault", {"password": PASSWORD, "k": 2, "n": 3}))
                wait_for(lambda: os.path.exists(vault + ".lock"), "the creation's hold of the vault")
                time.sleep(moment)
                self.end_with(shell, signo)
                # The creation ran to its end, but no page would show its recovery cards once the end had
                # begun: its vault is removed, and the caller gets a failure, not cards of a vault that
                # no longer exists. The next start finds no vault and offers to create one.
                self.assertEqual(create.result(), (False, "storage"))
                self.assertEqual(os.listdir(os.path.dirname(vault)), [])
                again = self.start(vault, "--floor-kdf")
                self.assertFalse(again.ok("vault_status")["vault_exists"])
                self.end_with(again, signal.SIGTERM)

    def test_a_creation_taken_back_never_removes_what_another_program_put_there_or_wrote(self):
        mine = self.make_vault("mine", "--floor-kdf")  # the user's own vault, which they rename over the new one
        cases = (
            # (what the other program does, before which of the take-back's moves or removals)
            (("rename",), 1),
            (("write",), 1),
            (("write", "rename"), 2),
        )
        for i, (actions, at) in enumerate(cases):
            with self.subTest(actions=actions, at=at):
                folder = os.path.join(self.tmp, f"raced-{i}")
                vault = os.path.join(folder, "vault.zorv")
                theirs = os.path.join(self.tmp, f"theirs-{i}")
                kept = os.path.join(self.tmp, f"written-{i}")
                shutil.copyfile(mine, theirs)
                their_inode = os.stat(theirs).st_ino
                command = " ".join(["python3", "-c", shlex.quote(OTHER_PROGRAM), shlex.quote(folder), "vault.zorv",
                                    shlex.quote(theirs), shlex.quote(kept), *actions])
                shell = self.start(vault, *WAIT_FOR_ANY, env={
                    "LD_PRELOAD": ACT_BEFORE_REMOVE, "ZORV_ACT_ON": "vault.zorv", "ZORV_ACT_AT": str(at),
                    "ZORV_ACT_RUN": command})
                if sanitizer_built(shell.proc.pid):
                    self.skipTest("a sanitizer's runtime must come first among preloaded libraries")
                create = Background(lambda: page_call(shell, "create_vault", {"password": PASSWORD, "k": 2, "n": 3}))
                wait_for(lambda: os.path.exists(vault + ".lock"), "the creation's hold of the vault")
                self.end_with(shell, signal.SIGTERM)
                self.assertEqual(create.result(), (False, "storage"))
                self.assertEqual(len([line for line in shell.log_lines if line.startswith("act: ran before ")]), 1,
                                 shell.log_lines)
                names = sorted(os.listdir(folder))
                self.assertIn("vault.zorv", names, "what was at the path is gone")
                if "rename" in actions:
                    # Their vault is at the path, whole, and opens as it did.
                    self.assertEqual(os.stat(vault).st_ino, their_inode)
                    self.assertEqual(contents(vault), contents(mine))
                    self.assertEqual(read_vault(vault, PASSWORD, self.tmp)["titles"], ["kept"])
                else:
                    self.assertEqual(contents(vault), contents(kept))
                if actions == ("write", "rename"):
                    # What they wrote could not go back to the path they had taken: it is kept beside it.
                    self.assertEqual(len(names), 2, names)
                    aside = os.path.join(folder, next(n for n in names if n != "vault.zorv"))
                    self.assertEqual(contents(aside), contents(kept))
                else:
                    self.assertEqual(names, ["vault.zorv"])
                # The answer's reason, on standard error, says what stayed, and where.
                answered = [line for line in shell.log_lines if line.startswith('zorv: create_vault answered "storage"')]
                self.assertEqual(len(answered), 1, shell.log_lines)
                self.assertIn(f"the vault file at {vault} was not removed: another program replaced it or wrote into it",
                              answered[0])
                if actions == ("write", "rename"):
                    self.assertIn(f"the file that was there could not go back and is kept at {aside}", answered[0])
                else:
                    self.assertNotIn("kept at", answered[0])

    def test_a_creation_answered_before_the_end_keeps_its_vault(self):
        vault = os.path.join(self.tmp, "answered", "vault.zorv")
        shell = self.start(vault, "--floor-kdf")
        resolved, created = page_call(shell, "create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        self.assertTrue(resolved, created)
        self.assertEqual(len(created["shares"]), 3)
        self.end_with(shell, signal.SIGTERM)
        self.assertEqual(os.listdir(os.path.dirname(vault)), ["vault.zorv"])
        self.assertEqual(read_vault(vault, PASSWORD, self.tmp)["titles"], [])

    def test_work_that_outlasts_the_wait_is_abandoned_and_leaves_nothing(self):
        vault = self.make_vault("held", "--floor-kdf")
        before = contents(vault)
        cases = (
            ("an unlock", vault, False, "open_vault", {"password": PASSWORD}),
            ("a save", vault, True, "create_item", {"draft": login("never saved")}),
            ("a creation", os.path.join(self.tmp, "new", "vault.zorv"), False, "create_vault",
             {"password": PASSWORD, "k": 2, "n": 3}),
        )
        for i, (what, path, unlocked, cmd, args) in enumerate(cases):
            signo = (signal.SIGTERM, signal.SIGHUP)[i % 2]
            with self.subTest(what, signal=signo.name):
                shell = self.start(path, "--floor-kdf", "--end-wait-ms", "300")
                if unlocked:
                    shell.ok("open_vault", {"password": PASSWORD})
                shell.control("POST", "storage/hold", {"held": True})
                work = Background(lambda: page_call(shell, cmd, args))
                wait_for(lambda: shell.control("GET", "storage/hold")["waiting"] == 1, f"{what} to wait on the disk")
                self.assertTrue(os.path.exists(path + ".lock"))
                self.end_with(shell, signo)
                self.assertIsInstance(work.result(), (http.client.HTTPException, ConnectionError))
                self.assertEqual(os.listdir(os.path.dirname(path)), ["vault.zorv"] if path == vault else [])
                self.assertEqual(contents(vault), before)
        self.assertEqual(read_vault(vault, PASSWORD, self.tmp)["titles"], ["kept"])
    def test_a_write_flushing_at_the_bound_is_waited_for_then_stopped_and_the_vault_stays_whole(self):
        vault = self.make_vault("slow", "--floor-kdf")
        before = contents(vault)
        slow = os.path.join(self.tmp, "slow-disk")
        shell = self.start(vault, "--floor-kdf", "--end-wait-ms", "300", env={
            "LD_PRELOAD": SLOW_FSYNC, "ZORV_SLOW_FSYNC_MS": str(SLOW_FLUSH_MS), "ZORV_SLOW_FSYNC_WHILE": slow})
        if sanitizer_built(shell.proc.pid):
            self.skipTest("a sanitizer's runtime must come first among preloaded libraries")
        shell.ok("open_vault", {"password": PASSWORD})
        with open(slow, "w"):
            pass
        save = Background(lambda: page_call(shell, "create_item", {"draft": login("never saved")}))
        wait_for(lambda: "slow fsync: file begins" in shell.log_lines, "the save's flush of its file")
        self.end_with(shell, signal.SIGTERM)
        # The save fails (its answer may still go out before the program has gone), and never lands.
        outcome = save.result()
        if not isinstance(outcome, (http.client.HTTPException, ConnectionError)):
            self.assertEqual(outcome, (False, "storage"))
        # The end waited for the flush under way, and for that one only: the write stopped before it put
        # its file in place, so no flush of the folder followed.
        flushes = [line for line in shell.log_lines if line.startswith("slow fsync:")]
        self.assertEqual(flushes, ["slow fsync: file begins", "slow fsync: file ends"])
        os.remove(slow)
        self.assertEqual(os.listdir(os.path.dirname(vault)), ["vault.zorv"])
        self.assertEqual(contents(vault), before)
        self.assertEqual(read_vault(vault, PASSWORD, self.tmp)["titles"], ["kept"])


if __name__ == "__main__":
    unittest.main()
