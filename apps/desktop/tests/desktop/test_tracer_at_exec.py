#!/usr/bin/env python3
"""A process of the program's own user that holds the window program from its exec, as the kernel allows
where tracing is not restricted: the tracer testtool (testtools/tracer.cpp) starts `zorv` traced, follows
its forks and turns every prctl(PR_SET_DUMPABLE, ...) into a call that does nothing and answers 0, then
lets go right after the first or stays attached. Either way the program does not go on: it opens no
socket and starts no web process, standard error says why (naming the tracer while it is attached), and
a window titled "Zorv" says the same until it is closed, after which the program ends with a failure.

The page's web process gets the same check from the guard WebKit loads into it: loaded and started by a
small host program under the same tracer, the guard ends the process before anything after it runs and
says why; untraced, the host goes on.

The real program runs as a user of its own under a virtual X server with a private bus; the refusal's
window is kept as a screenshot in the build directory."""

import os
import shutil
import subprocess
import unittest

from desktop_harness import (BUILD_DIR, ZORV, Program, other_user_folder, other_user_session, run, screenshot,
                             wait_until)
from memory_scan import command_name, process_tree
from test_process_hardening import key

TRACER = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_tracer")
GUARD = os.path.join(BUILD_DIR, "apps", "desktop", "src", "shell", "zorv-web-process-guard.so")

HOST_SOURCE = r"""
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    void* guard = dlopen(argv[1], RTLD_NOW);
    if (guard == NULL) return 3;
    void (*initialize)(void*) = (void (*)(void*))dlsym(guard, "webkit_web_extension_initialize");
    if (initialize == NULL) return 4;
    initialize(NULL);
    puts("the page would run");
    return 0;
}
"""


class TracedWindowProgram(unittest.TestCase):
    def setUp(self):
        self.session = other_user_session(self)

    def test_the_program_says_why_in_a_window_and_starts_nothing(self):
        for mode in ("--detach", "--stay"):
            with self.subTest(mode=mode):
                log = os.path.join(self.session.tmp.name, f"stderr{mode}.txt")
                program = Program(self.session, real=True, executable=TRACER, args=(mode, ZORV), stderr_path=log)
                try:
                    def said():
                        with open(log) as f:
                            return f.read()
                    wait_until(lambda: "the Zorv shell failed to start" in said(), 60, "the refusal on standard error")
                    text = said()
                    self.assertRegex(text, r"tracer: skipped PR_SET_DUMPABLE in \d+")
                    if mode == "--stay":
                        tracer = [p for p in process_tree(program.proc.pid) if command_name(p) == "zorv_tracer"]
                        self.assertEqual(len(tracer), 1)
                        self.assertIn(f"process {tracer[0]} (zorv_tracer) traces this one", text)
                    else:
                        self.assertIn("still dumpable after it asked not to be", text)
                    wid = program.window(timeout=60)[0]
                    shutil.copy(screenshot(program.env, os.path.join(self.session.tmp.name, "refused.png")),
                                os.path.join(BUILD_DIR, f"traced-at-exec{mode}.png"))
                    zorv = program.pid()
                    self.assertEqual([p for p in process_tree(zorv) if command_name(p) == "WebKitWebProces"], [])
                    self.assertFalse(os.path.exists(os.path.join(self.session.dirs["runtime"], "zorv")),
                                     "a socket folder was made")
                    # Closed, the window ends the program.
                    run("xdotool", "windowactivate", "--sync", wid, env=program.env, check=False)
                    key(program.env, "Return")
                    wait_until(lambda: program.proc.poll() is not None, 30, "the program to end")
                    self.assertNotEqual(program.proc.returncode, 0)
                finally:
                    program.stop()


class TracedWebProcessGuard(unittest.TestCase):
    def setUp(self):
        self.user, self.tmp = other_user_folder(self)
        source = os.path.join(self.tmp, "host.c")
        with open(source, "w") as f:
            f.write(HOST_SOURCE)
        self.host = os.path.join(self.tmp, "host")
        run("gcc", "-O1", "-o", self.host, source, "-ldl", timeout=120)
        self.guard = os.path.join(self.tmp, "guard.so")
        shutil.copy(GUARD, self.guard)
        os.chmod(self.guard, 0o755)

    def host_under(self, *launcher):
        return subprocess.run([*launcher, self.host, self.guard], capture_output=True, text=True, timeout=60,
                              **self.user.popen_args())

    def test_the_guard_ends_a_traced_or_dumpable_web_process(self):
        untraced = self.host_under()
        self.assertEqual((untraced.returncode, untraced.stdout), (0, "the page would run\n"), untraced.stderr)
        for mode in ("--detach", "--stay"):
            with self.subTest(mode=mode):
                traced = self.host_under(TRACER, mode)
                self.assertRegex(traced.stderr, r"tracer: skipped PR_SET_DUMPABLE in \d+")
                self.assertNotIn("the page would run", traced.stdout)
                self.assertNotEqual(traced.returncode, 0)
                self.assertIn("zorv: the page's web process ends before the page runs: ", traced.stderr)
                if mode == "--stay":
                    self.assertRegex(traced.stderr, r"process \d+ \(zorv_tracer\) traces this one")
                else:
                    self.assertIn("still dumpable after it asked not to be", traced.stderr)


if __name__ == "__main__":
    unittest.main()
