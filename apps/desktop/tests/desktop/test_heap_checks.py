#!/usr/bin/env python3
"""The window program wipes every heap block it frees and still keeps the C library's own checks, and
stands aside when another `malloc` is in use; the real program on the virtual X server, driven over its
control socket.

A double free in a library of the running program (a small library preloaded into it frees one block
twice through the program's `free` once the vault is open) ends it with the C library's message, rather
than giving one block to two owners. With the C library's heap checker (libc_malloc_debug.so.0 with
MALLOC_CHECK_=3) or jemalloc preloaded, the program shows its window, unlocks, saves, and ends on a shutdown
request with status 0, its vault's lock file and both socket files gone; it says once on standard error
that freed memory is not wiped."""

import contextlib
import os
import signal
import sys
import unittest

from desktop_harness import BUILD_DIR, PASSWORD, Program, Session, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ctl_client import UNIT, ControlClient  # noqa: E402

PROBE = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_double_free_probe.so")
PROBE_SAYS = "double-free probe:"
NOT_WIPED = "freed heap memory is not wiped"
SOCKETS = ("ctl.sock", "agent.sock")
ITEM = {"kind": "login", "title": "Alpha", "tags": [], "fields": [
    {"kind": "secret", "name": "password", "value": "Ocelot-Sextant-Quince-6620"}]}


class WindowProgram(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.start_wm()
        self.vault, _ = self.session.make_vault(items=[ITEM])
        self.runtime = os.path.join(self.session.dirs["runtime"], "zorv")
        self.stderr_path = os.path.join(self.session.tmp.name, "stderr.txt")

    def start(self, env):
        """The real program over the session's vault, its standard error in a file; once its control socket
        is up, a client of it."""
        # The socket files a program that aborted left behind would look like the new one's.
        for name in SOCKETS:
            if os.path.lexists(os.path.join(self.runtime, name)):
                os.unlink(os.path.join(self.runtime, name))
        program = Program(self.session, real=True, stderr_path=self.stderr_path,
                          env={"ZORV_VAULT": self.vault, "ZORV_SKIP_MITM_TRUST": "1", **env})
        self.addCleanup(program.stop)
        ctl = os.path.join(self.runtime, "ctl.sock")
        wait_until(lambda: os.path.exists(ctl) or program.proc.poll() is not None, 60, "ctl.sock")
        self.assertIsNone(program.proc.poll(), self.stderr())
        client = ControlClient(ctl)
        self.addCleanup(client.close)
        return program, client

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    @contextlib.contextmanager
    def telling_stderr(self):
        """A failure inside (a wait that ran out among them) carries what the program said."""
        try:
            yield
        except Exception as e:
            raise AssertionError(f"{e}\n-- the program's standard error:\n{self.stderr()}") from e

    def left(self):
        return [p for p in (self.vault + ".lock", *(os.path.join(self.runtime, n) for n in SOCKETS))
                if os.path.lexists(p)]

    def test_a_double_free_while_the_program_runs_ends_it_with_the_libraries_message(self):
        for request, message in (("24", "free(): double free detected in tcache 2"),
                                 ("2000,guarded", "double free or corruption (")):
            with self.subTest(request=request), self.telling_stderr():
                fifo = os.path.join(self.session.tmp.name, f"probe-{request}")
                os.mkfifo(fifo)
                # glibc writes its fatal messages to the terminal when there is one.
                program, client = self.start({"LD_PRELOAD": PROBE, "ZORV_DOUBLE_FREE_FIFO": fifo,
                                              "LIBC_FATAL_STDERR_": "1"})
                try:
                    program.window(timeout=60)
                    self.assertEqual(client.call({"op": "unlock", "password": PASSWORD}), UNIT)
                    with open(fifo, "w") as f:
                        f.write(request + "\n")
                    # Until the program has gone, or the probe says it came through its double free.
                    wait_until(lambda: program.proc.poll() is not None or PROBE_SAYS in self.stderr(), 60,
                               "the program's end")
                    self.assertNotIn(PROBE_SAYS, self.stderr())
                    self.assertEqual(program.proc.wait(timeout=30), -signal.SIGABRT, self.stderr())
                    self.assertIn(message, self.stderr())
                finally:
                    program.stop()

    def test_beside_another_heap_the_program_runs_in_order_and_says_once_that_it_does_not_wipe(self):
        for name, preload in (("the C library's heap checker", {"LD_PRELOAD": "libc_malloc_debug.so.0",
                                                                 "MALLOC_CHECK_": "3"}),
                              ("jemalloc", {"LD_PRELOAD": "libjemalloc.so.2"})):
            with self.subTest(heap=name), self.telling_stderr():
                program, client = self.start(preload)
                try:
                    program.window(timeout=60)
                    self.assertEqual(client.call({"op": "unlock", "password": PASSWORD}), UNIT)
                    before = os.stat(self.vault).st_mtime_ns
                    self.assertEqual(client.call({"op": "upsert", "item": dict(ITEM, title=f"Saved beside {name}")}),
                                     UNIT)
                    self.assertNotEqual(os.stat(self.vault).st_mtime_ns, before)
                    # Held while the vault is open, or their absence after the end would prove nothing.
                    self.assertEqual(len(self.left()), 3)
                    self.assertEqual(client.call({"op": "shutdown"}), UNIT)
                    self.assertEqual(program.proc.wait(timeout=60), 0, self.stderr())
                finally:
                    program.stop()
                self.assertEqual(self.left(), [])
                said = [line for line in self.stderr().splitlines() if NOT_WIPED in line]
                self.assertEqual(len(said), 1, self.stderr())
                self.assertTrue(said[0].startswith("zorv: "), said[0])


if __name__ == "__main__":
    unittest.main()
