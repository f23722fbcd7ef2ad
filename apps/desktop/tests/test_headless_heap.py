#!/usr/bin/env python3
"""zorv-headless wipes every heap block it frees (its own `free` and `realloc` replace the C library's)
and still keeps the C library's own checks, and stands aside when another `malloc` is in use.

A double free in any library of the process ends it with the C library's message rather than giving one
block to two owners: a small library preloaded into the shell frees one block twice through the shell's
`free`, at load (the main thread's heap) and on a thread of its own while the shell runs with an open
vault (a heap of its own), for blocks the library keeps in its per-thread cache, in its bins, and at the end
of its heap.

With the C library's heap checker (libc_malloc_debug.so.0 with MALLOC_CHECK_=3) or jemalloc preloaded,
the shell starts, creates, saves, locks, opens and saves again, and ends with status 0 with its vault's lock
file and both socket files gone; it says once on standard error that freed memory is not wiped, and says
nothing of the kind with the C library's own heap.

The same choice in a program with the wiping heap compiled and linked without PIE, where the addresses its
code takes of `malloc` and `__libc_malloc` are the executable's own stubs: with the C library's heap a freed
block is wiped and nothing is said; beside the heap checker or jemalloc the block goes to that allocator
untouched (no crash) and the program says so once."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from headless_client import BUILD_DIR, HEADLESS, Headless
from memory_scan import sanitizer_built

PROBE = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_double_free_probe.so")
NO_PIE = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_wiping_heap_no_pie")
PROBE_SAYS = "double-free probe:"
PASSWORD = "Quokka-Marmalade-Zeppelin-4471"
SECRET = "Ocelot-Sextant-Quince-6620"
NOT_WIPED = "freed heap memory is not wiped"
# glibc writes its fatal messages to the terminal when there is one; the tests read standard error.
FATAL_TO_STDERR = {"LIBC_FATAL_STDERR_": "1"}
TCACHE = "free(): double free detected in tcache 2"
# (request to the probe, what the C library says): a block of its per-thread cache, the largest such,
# one in its bins (a block after it keeps it from the end of the heap), and one that went back into the
# end of the heap. Which of its "double free or corruption" checks meets the last two depends on the
# heap's layout (the main thread's heap or a thread's own).
CORRUPTION = "double free or corruption ("
DOUBLE_FREES = (("24", TCACHE), ("1000", TCACHE), ("2000,guarded", CORRUPTION), ("5000", CORRUPTION))
HEAPS = {"the C library's": ({}, 0),
         "the C library's heap checker": ({"LD_PRELOAD": "libc_malloc_debug.so.0", "MALLOC_CHECK_": "3"}, 1),
         "jemalloc": ({"LD_PRELOAD": "libjemalloc.so.2"}, 1)}


def outcome_at_load(request):
    """How the shell ends with the probe freeing a block twice at load: ("aborted" or its status, its
    standard error), or ("survived", the probe's line) as soon as the probe says it came through."""
    proc = subprocess.Popen([HEADLESS, "--floor-kdf"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, LD_PRELOAD=PROBE, ZORV_DOUBLE_FREE_AT_START=request, **FATAL_TO_STDERR))
    with proc:
        lines = []
        for line in proc.stderr:
            lines.append(line)
            if line.startswith(PROBE_SAYS):
                proc.kill()
                return "survived", line
        return ended(proc.wait(timeout=60)), "".join(lines)


def outcome_while_running(shell, timeout=60):
    """The same for a running shell the probe was asked to act in."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        said = [line for line in shell.log_lines if line.startswith(PROBE_SAYS)]
        if said:
            return "survived", said[0]
        if shell.proc.poll() is not None:
            shell.log_reader.join(timeout=10)
            return ended(shell.proc.returncode), "\n".join(shell.log_lines)
        time.sleep(0.05)
    raise AssertionError("the shell neither ended nor did the probe say anything")


def ended(status):
    return "aborted" if status == -signal.SIGABRT else f"status {status}"


class DoubleFree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        plain = Headless("--floor-kdf")
        try:
            cls.sanitized = sanitizer_built(plain.proc.pid)
        finally:
            plain.stop()

    def setUp(self):
        if self.sanitized:
            self.skipTest("a sanitizer build keeps its own allocator and its own double-free reports")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_a_double_free_at_load_ends_the_shell_with_the_libraries_message(self):
        for request, message in DOUBLE_FREES:
            with self.subTest(request=request):
                how, said = outcome_at_load(request)
                self.assertEqual(how, "aborted", said)
                self.assertIn(message, said)

    def test_a_double_free_while_the_shell_runs_ends_it_with_the_libraries_message(self):
        for request, message in DOUBLE_FREES:
            with self.subTest(request=request):
                fifo = os.path.join(self.tmp.name, f"probe-{request}")
                os.mkfifo(fifo)
                shell = Headless("--vault", os.path.join(self.tmp.name, f"{request}.zorv"), "--floor-kdf",
                                 env=dict(os.environ, LD_PRELOAD=PROBE, ZORV_DOUBLE_FREE_FIFO=fifo, **FATAL_TO_STDERR))
                try:
                    # With a vault open: the shell's threads, its secrets and their wiped blocks all exist.
                    shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
                    with open(fifo, "w") as f:
                        f.write(request + "\n")
                    how, said = outcome_while_running(shell)
                finally:
                    if shell.proc.poll() is None:
                        shell.proc.kill()
                    shell.stop()
                self.assertEqual(how, "aborted", said)
                self.assertIn(message, said)


class PreloadedHeap(unittest.TestCase):
    def test_beside_another_heap_the_shell_runs_in_order_and_says_once_that_it_does_not_wipe(self):
        for name, (preload, lines) in HEAPS.items():
            with self.subTest(heap=name), tempfile.TemporaryDirectory() as tmp:
                vault = os.path.join(tmp, "vault.zorv")
                runtime = os.path.join(tmp, "runtime")
                os.mkdir(runtime, 0o700)
                sockets = [os.path.join(runtime, "zorv", n) for n in ("ctl.sock", "agent.sock")]
                shell = Headless("--vault", vault, "--floor-kdf", "--sockets",
                                 env=dict(os.environ, XDG_RUNTIME_DIR=runtime, **preload))
                try:
                    if sanitizer_built(shell.proc.pid) and preload:
                        self.skipTest("a sanitizer build keeps its own allocator")
                    shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
                    item = {"kind": "login", "title": "Alpha", "tags": [], "fields": [
                        {"kind": "secret", "name": "password", "value": SECRET}]}
                    item_id = shell.ok("create_item", {"draft": item})["id"]
                    shell.ok("lock_vault")
                    shell.ok("open_vault", {"password": PASSWORD})
                    self.assertEqual(shell.ok("reveal_field", {"itemId": item_id, "field": "password"})["value"],
                                     SECRET)
                    shell.ok("create_item", {"draft": dict(item, title="Beta")})
                    # Held while the vault is open, or its absence after the end would prove nothing.
                    self.assertTrue(os.path.exists(vault + ".lock"))
                    self.assertTrue(all(os.path.exists(s) for s in sockets))
                finally:
                    status = shell.stop()
                self.assertEqual(status, 0, "\n".join(shell.log_lines))
                self.assertFalse(os.path.exists(vault + ".lock"))
                self.assertEqual([s for s in sockets if os.path.exists(s)], [])
                said = [line for line in shell.log_lines if NOT_WIPED in line]
                self.assertEqual(len(said), lines, shell.log_lines)
                if said:
                    self.assertTrue(said[0].startswith("zorv-headless: "), said[0])

    def test_built_without_pie_the_heap_in_use_is_told_by_its_definitions(self):
        if not os.path.exists(NO_PIE):
            self.skipTest("a sanitizer build makes no program without PIE")
        for name, (preload, lines) in HEAPS.items():
            with self.subTest(heap=name):
                run = subprocess.run([NO_PIE], capture_output=True, text=True, timeout=60,
                                     env=dict(os.environ, **FATAL_TO_STDERR, **preload))
                said = [line for line in run.stderr.splitlines() if NOT_WIPED in line]
                self.assertEqual(len(said), lines, run.stderr)
                # 0: the freed block was wiped; 1: its bytes are still there (the other allocator's own
                # free took it); anything else (2: built with PIE after all, or an abort) fails.
                self.assertEqual(run.returncode, 1 if lines else 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
