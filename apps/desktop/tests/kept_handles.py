"""Another process of the program's own user that traces nothing but keeps /proc/PID/mem: the keeper
testtool (testtools/mem_keeper.cpp) run as that user, which polls /proc and opens /proc/PID/maps,
pagemap and mem of every process of the names it is given as long as the kernel lets it, keeps the last
descriptors that opened, and later searches the process's memory through them. And what the kernel says
of tracing, which decides whether it can."""

import json
import os
import select
import subprocess

BUILD_DIR = os.environ["ZORV_BUILD_DIR"]
KEEPER = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_mem_keeper")
PTRACE_SCOPE = "/proc/sys/kernel/yama/ptrace_scope"


def tracing_unrestricted():
    """Whether the kernel lets any process of a user trace (and open the memory of) another one of that
    user: no Yama, or its ptrace_scope 0. None when the setting does not read."""
    try:
        with open(PTRACE_SCOPE) as f:
            text = f.read().strip()
    except FileNotFoundError:
        return True
    except OSError:
        return None
    return {"0": True, "1": False, "2": False, "3": False}.get(text)


def utf8_and_utf16(name, text):
    """Needles for a text as UTF-8 and as UTF-16 (WebKit keeps text either way)."""
    return {name: text.encode(), f"{name} as UTF-16": text.encode("utf-16-le")}


class Keeper:
    """The keeper, started as the user of `popen_args` (subprocess's user, group and extra_groups), keeping
    the processes named `names` (their comm)."""

    def __init__(self, popen_args, *names):
        self.proc = subprocess.Popen([KEEPER, *names], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, **popen_args)
        if self._line(30) != "watching":
            self.proc.kill()
            raise AssertionError(f"the keeper did not start: {self.proc.stderr.read()}")

    def _line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else ""

    def _ask(self, command, timeout=300):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self._line(timeout)
        if not line:
            raise AssertionError(f"the keeper did not answer {command.split()[0]!r}")
        return json.loads(line)

    def kept(self):
        """{pid: {"name", "opens", "refused", "openable_ms"}} of every process it kept descriptors of."""
        return {r["pid"]: r for r in self._ask("kept")}

    def search(self, needles):
        """{pid: {"name", "readable", "found": {needle name: copies}}} through the kept descriptors, of the
        needles (name -> bytes) found at least once."""
        names = list(needles)
        answer = self._ask("search " + " ".join(needles[n].hex() for n in names))
        return {r["pid"]: {"name": r["name"], "readable": r["readable"],
                           "found": {n: c for n, c in zip(names, r["found"]) if c}} for r in answer}

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
