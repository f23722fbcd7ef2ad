"""Another process of the program's own user, for the tests of what such a process can take: the watcher
testtool (testtools/proc_watcher.cpp) run as that user, which tries to trace, and to open /proc/PID/fd/0,
fd/1 and mem of, every process of the user it sees, at once and again while each lives; and what the
tests conclude from its report."""

import json
import os
import select
import subprocess

BUILD_DIR = os.environ["ZORV_BUILD_DIR"]
WATCHER = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_proc_watcher")
TRIES = ("seize", "fd_list", "fd0", "fd1", "mem")


class Watcher:
    """The watcher, started as the user of `popen_args` (subprocess's user, group and extra_groups). Once
    it watches, a process of the user that any process may trace is started beside it (`sleep`): its
    report must show that tries do succeed, or finding none granted elsewhere would prove nothing."""

    def __init__(self, popen_args):
        self.proc = subprocess.Popen([WATCHER], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     **popen_args)
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline().strip() if ready else ""
        if line != "watching":
            self.proc.kill()
            raise AssertionError(f"the watcher did not start: {line!r} {self.proc.stderr.read()}")
        self.control = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        **popen_args)

    def stop(self):
        """Ends it; gives its report: one record per process it saw."""
        self.proc.terminate()
        out, err = self.proc.communicate(timeout=60)
        self.control.kill()
        self.control.wait()
        if self.proc.returncode != 0:
            raise AssertionError(f"the watcher ended with {self.proc.returncode}: {err}")
        return [json.loads(line) for line in out.splitlines() if line.strip()]


def below(records, program):
    """The records of `program` and of every process below it, by the parents the watcher saw."""
    line = {program}
    grown = True
    while grown:
        grown = False
        for r in records:
            if r["pid"] not in line and r["ppid"] in line:
                line.add(r["pid"])
                grown = True
    return [r for r in records if r["pid"] in line]


def granted(record):
    return {t: n for t, n in record["granted"].items() if n}


def check(case, records, program, control_pid, previews, leave_out=()):
    """What a test of the program concludes from the watcher's report: no try succeeded against the
    program or any process below it (but those whose name starts with one of `leave_out`); the watcher did
    try, and got through, against the control process; and it saw the program's service "zorv-kdf" and
    at least `previews` workers "zorv-kdf-worker" of it, and tried each."""
    control = [r for r in records if r["pid"] == control_pid]
    case.assertEqual(len(control), 1, "the watcher never saw its control process")
    case.assertEqual(set(granted(control[0])), set(TRIES), f"tries against the control process: {control[0]}")

    mine = [r for r in below(records, program) if not any(n.startswith(leave_out) for n in r["names"])]
    breached = [r for r in mine if granted(r)]
    case.assertEqual(breached, [], "another process of the user reached these processes of the program")

    services = [r for r in mine if "zorv-kdf" in r["names"] and r["ppid"] == program]
    case.assertEqual(len(services), 1, f"the program's derivation services seen: {services}")
    workers = [r for r in mine if "zorv-kdf-worker" in r["names"] and r["ppid"] == services[0]["pid"]]
    case.assertGreaterEqual(len(workers), previews, f"the workers seen: {workers}")
    for r in workers:
        case.assertGreater(r["rounds"], 0, r)
