#!/usr/bin/env python3
"""The page's calls answered after WebKit has let go of the script context they came in, with the window
program under memcheck: no read or write of freed memory in any of its processes.

WebKit gives the page's calls a script context of its own making in the program's process and drops it
once no call has come for some seconds. An answer made there as a script value, when it came
later (a save on a stalled disk), left the program holding the context's last reference: letting go of
it tore the context's virtual machine down, and WebKit read strings of the answer after they were freed
when it dropped the next context (on the C library's heap, where the program puts WebKit, such a read can
end the program). The program runs with WebKit's allocator variable set, as it starts itself, so that
memcheck sees every block WebKit takes and gives back."""

import glob
import os
import re
import shutil
import time
import unittest

from desktop_harness import BUILD_DIR, PASSWORD, PATIENCE, Program, Session

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "memcheck.supp")
SLOW_FSYNC = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_slow_fsync.so")
STALL_SECS = 30
DRAFT = {"kind": "login", "title": "saved on a stalled disk", "tags": [],
         "fields": [{"kind": "secret", "name": "password", "value": "pw-stalled"}]}
# What memcheck says of a read, write or release of memory that is not (or no longer) the program's.
MISUSE = re.compile(r"== (Invalid (read|write|free)|Mismatched free)")


class ScriptAnswers(unittest.TestCase):
    def test_answers_after_webkit_dropped_the_context_read_no_freed_memory(self):
        valgrind = shutil.which("valgrind")
        self.assertIsNotNone(valgrind, "valgrind is not installed (scripts/install-deps.sh installs it)")
        session = Session()
        self.addCleanup(session.close)
        session.start_wm()
        vault, _ = session.make_vault()
        logs = os.path.join(session.tmp.name, "memcheck")
        os.makedirs(logs)
        # A disk that stalls while `stall` exists: a vault write then waits STALL_SECS in its flush.
        stall = os.path.join(session.tmp.name, "stall")
        wrapper = [valgrind, "--tool=memcheck", f"--suppressions={SUPPRESSIONS}", "--smc-check=all-non-file",
                   "--num-callers=30", "--trace-children=no", "--leak-check=no", f"--log-file={logs}/memcheck.%p.log"]
        program = Program(session, wrapper=wrapper, env={
            "ZORV_VAULT": vault, "Malloc": "1", "LD_PRELOAD": SLOW_FSYNC,
            "ZORV_SLOW_FSYNC_MS": str(STALL_SECS * 1000), "ZORV_SLOW_FSYNC_WHILE": stall})
        program.wait_for(lambda r: r.get("kind") == "ready", 600, "the fixture page under memcheck")
        self.assertTrue(program.type_command("open_vault", {"password": PASSWORD}, timeout=300)["ok"])

        # An item saved while the disk stalls: WebKit drops the call's script context while the answer
        # waits (some seconds without a call), and a call during the wait makes it build another, which
        # it drops in turn once the calls stop.
        open(stall, "w").close()
        since = program.mark()
        program.type_line("create_item", {"draft": DRAFT}, timeout=300)
        time.sleep(STALL_SECS - 6)
        self.assertIn("value", program.type_command("vault_status", timeout=300))
        os.unlink(stall)
        made = program.wait_for(lambda r: r.get("kind") == "answer" and r.get("cmd") == "create_item", 300,
                                "the saved item's answer", since=since)["answer"]
        self.assertTrue(made["ok"], made)
        time.sleep(25)
        # An orderly end, waited for as long as memcheck needs on a busy machine, so that it writes its summary.
        program.stop(wait=120 * PATIENCE)

        found = {}
        for path in glob.glob(os.path.join(logs, "memcheck.*.log")):
            with open(path, errors="replace") as f:
                text = f.read()
            if match := MISUSE.search(text):
                # The first report, up to the blank line that ends it.
                end = text.find("== \n", match.end())
                found[os.path.basename(path)] = text[match.start():end if end >= 0 else None]
        self.assertFalse(found, "\n".join(f"{name}:\n{report}" for name, report in found.items()))
        with open(os.path.join(logs, f"memcheck.{program.proc.pid}.log"), errors="replace") as f:
            self.assertIn("ERROR SUMMARY:", f.read(), "the program did not end under memcheck")


if __name__ == "__main__":
    unittest.main()
