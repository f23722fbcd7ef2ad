#!/usr/bin/env python3
"""A process of the program's own user that holds zorv-headless from its exec, as the kernel allows where
tracing is not restricted (no Yama, or ptrace_scope 0): the tracer testtool (testtools/tracer.cpp) starts
the program traced, follows its forks and turns every prctl(PR_SET_DUMPABLE, ...) into a call that does
nothing and answers 0. Whether it lets go right after the program's first such call or stays attached, the
program does not go on: it ends with a non-zero status before it listens anywhere, writes its token or
makes a socket, and standard error says why, naming the tracer by its process id and name while it is
attached. Started without the tracer, the same command runs, so the refusal is the tracer's doing.

Everything runs as a user of its own, as another process of the user would."""

import os
import re
import select
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop"))
from desktop_harness import other_user_folder  # noqa: E402
from headless_client import BUILD_DIR, HEADLESS  # noqa: E402

TRACER = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_tracer")
START_LINE = re.compile(r"ZORV_HEADLESS port=\d+ token=[0-9a-f]{32}")
# How long a refusing program may take to end; one that goes on prints its start line well within it.
ENDS_WITHIN = 60


class TracerAtExec(unittest.TestCase):
    def setUp(self):
        self.user, self.tmp = other_user_folder(self)

    def start(self, name, *launcher):
        """The program started as the user, in folders of its own named `name`, behind `launcher`."""
        self.home = os.path.join(self.tmp, name, "home")
        self.runtime = os.path.join(self.tmp, name, "runtime")
        os.mkdir(os.path.join(self.tmp, name), 0o711)
        for path in (self.home, self.runtime):
            os.mkdir(path, 0o700)
            os.chown(path, self.user.uid, self.user.gid)
        self.vault = os.path.join(self.home, "vault.zorv")
        self.token = os.path.join(self.home, "token")
        env = dict(os.environ, HOME=self.home, TMPDIR=self.home, XDG_RUNTIME_DIR=self.runtime)
        # A group of its own: a program the tracer let go of is ended with it.
        proc = subprocess.Popen([*launcher, HEADLESS, "--vault", self.vault, "--token-file", self.token,
                                 "--sockets"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env, start_new_session=True,
                                **self.user.popen_args())
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        """Ends the process and everything in its group; what it printed."""
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return proc.communicate(timeout=30)

    def dumpable_below(self, pid):
        """Of the processes below `pid`, those whose /proc files are the user's (a process that is not
        dumpable has them owned by root), by name."""
        found, todo = [], [pid]
        while todo:
            p = todo.pop()
            try:
                with open(f"/proc/{p}/task/{p}/children") as f:
                    children = [int(c) for c in f.read().split()]
                for c in children:
                    with open(f"/proc/{c}/comm") as f:
                        name = f.read().strip()
                    if os.stat(f"/proc/{c}/mem").st_uid == self.user.uid:
                        found.append(f"{name} {c}")
                    todo.append(c)
            except FileNotFoundError:
                continue
        return found

    def test_untraced_the_same_command_runs(self):
        proc = self.start("untraced")
        ready, _, _ = select.select([proc.stdout], [], [], ENDS_WITHIN)
        line = proc.stdout.readline().strip() if ready else ""
        self.assertRegex(line, START_LINE)
        self.assertTrue(os.path.exists(self.token))

    def test_a_tracer_from_exec_stops_the_program(self):
        for mode in ("--detach", "--stay"):
            with self.subTest(mode=mode):
                proc = self.start(mode.strip("-"), TRACER, mode)
                ready, _, _ = select.select([proc.stdout], [], [], ENDS_WITHIN)
                line = proc.stdout.readline().strip() if ready else ""
                if START_LINE.fullmatch(line):
                    dumpable = self.dumpable_below(proc.pid)
                    _, err = self.end(proc)
                    self.fail(f"the program went on under the tracer ({mode}); its processes the user's own "
                              f"(dumpable): {dumpable}; {err}")
                try:
                    out, err = proc.communicate(timeout=ENDS_WITHIN)
                except subprocess.TimeoutExpired:
                    _, err = self.end(proc)
                    self.fail(f"the program neither ended nor said anything under the tracer ({mode}): {err}")
                out = line + out
                # The tracer did keep the program's call from working: otherwise nothing was tested.
                self.assertRegex(err, r"tracer: skipped PR_SET_DUMPABLE in \d+")
                self.assertNotEqual(proc.returncode, 0, err)
                self.assertNotIn("ZORV_HEADLESS", out)
                self.assertFalse(os.path.exists(self.token), "the token was written")
                self.assertFalse(os.path.exists(self.vault), "the vault was touched")
                self.assertEqual(os.listdir(self.runtime), [], "a socket or folder was made")
                if mode == "--detach":
                    self.assertIn("tracer: let go of", err)
                    self.assertRegex(err, r"zorv-headless: the process is still dumpable after it asked not to be")
                else:
                    # The tracer is the process started here (the user is set without a wrapper).
                    self.assertIn(f"zorv-headless: process {proc.pid} (zorv_tracer) traces this one", err)


if __name__ == "__main__":
    unittest.main()
