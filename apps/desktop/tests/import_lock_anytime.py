"""A lock at a random moment of an import preview, end to end through zorv-headless: the preview
answers within a second of the lock and the shell's work stops with it (its processor time stops
growing), whatever loop of the reader the lock lands in.

`LockAnytimeCase` is a `ShellCase` with an open vault; a test class names its shapes (a file each, and
the format and password its preview takes) and calls `lock_during_preview` for each. The moment is drawn
from a seeded generator, printed on a failure, so that a failing moment can be tried again with
ZORV_LOCK_SEED."""

import os
import random
import time

from headless_client import CallAside, ShellCase

PASSWORD = "correct horse battery staple"
# How soon after the lock the preview answers, and how soon after that the shell stops working.
ANSWERED_WITHIN = 1.0
SETTLED_WITHIN = 1.0
# How much processor time an idle shell may still take over `IDLE_WINDOW` seconds (its event loop, a
# save of the lock): far less than a reader still walking a file takes in that time.
IDLE_WINDOW = 0.5
IDLE_CPU = 0.1
# How long a failed shape may still run before the next one starts.
LEFTOVER_WAIT = 120


def cpu_seconds(pid):
    """The processor time of process `pid`, user and system, all threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class LockAnytimeCase(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()
        seed = os.environ.get("ZORV_LOCK_SEED")
        cls.seed = int(seed) if seed else random.randrange(1 << 30)
        cls.random = random.Random(cls.seed)

    def lock_during_preview(self, name, path, fmt, password=None, latest=2.0, refusals=("too_large_for_vault",)):
        """Starts the preview of `path`, locks the vault at a moment drawn from [0, `latest`) seconds
        into it, and checks the answer and the end of the work. A preview answered before the lock may
        be refused for one of `refusals` (the reason beside "import_failed"). Leaves the vault open
        again."""
        pid = self.shell.proc.pid
        moment = self.random.uniform(0.0, latest)
        where = f"{name}: lock {moment:.2f} s into the preview (ZORV_LOCK_SEED={self.seed})"
        self.shell.control("POST", "open-panel", {"answers": [path]})
        if password is not None:
            first = self.shell.ok("parse_import_preview", {
                "format": fmt, "password": None, "withKeyfile": False, "reuseFile": False})
            self.assertTrue(first["awaiting_password"], where)
            args = {"format": fmt, "password": password, "withKeyfile": False, "reuseFile": True}
        else:
            args = {"format": fmt, "password": None, "withKeyfile": False, "reuseFile": False}
        waiting = CallAside(self.shell, "parse_import_preview", args)
        try:
            self._check_lock(where, pid, waiting, moment, refusals)
        finally:
            # The next shape starts from an open vault and an idle shell, whatever this one did.
            waiting.join(timeout=LEFTOVER_WAIT)
            self.shell.invoke("open_vault", {"password": PASSWORD})
        return waiting.answer

    def _check_lock(self, where, pid, waiting, moment, refusals):
        time.sleep(moment)
        self.shell.control("POST", "lock", {"reason": "manual"})
        locked_at = time.monotonic()
        waiting.join(timeout=ANSWERED_WITHIN)
        self.assertFalse(waiting.is_alive(),
                         f"{where}: no answer {time.monotonic() - locked_at:.1f} s after the lock")
        # Locked while it read, or answered before the lock came: never anything else. A call that a
        # loaded machine delivered only after the lock is refused with the bare code "locked".
        status, value = waiting.answer
        if status != 200:
            self.assertEqual(status, 400, f"{where}: {waiting.answer}")
            code = value if isinstance(value, str) else value.get("code")
            self.assertIn(code, ("locked", "import_failed"), f"{where}: {waiting.answer}")
            if code == "import_failed":
                self.assertIn(value.get("reason"), refusals, f"{where}: {waiting.answer}")
        # The work has stopped: over a window that starts at most a second after the lock, the shell
        # takes next to no processor time.
        time.sleep(max(0.0, SETTLED_WITHIN - IDLE_WINDOW - (time.monotonic() - locked_at)))
        before = cpu_seconds(pid)
        time.sleep(IDLE_WINDOW)
        spent = cpu_seconds(pid) - before
        self.assertLess(spent, IDLE_CPU,
                        f"{where}: the shell still worked {spent:.2f} processor seconds in {IDLE_WINDOW} s "
                        f"a second after the lock")
