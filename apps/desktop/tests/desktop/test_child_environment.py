#!/usr/bin/env python3
"""What the window program's children find in their environment, and what the program says of WebKit's
allocator. The program puts WebKit's allocator on the C library's heap, whose freed blocks it wipes, by
starting itself with WebKit's allocator variable (`Malloc=1`) and without the variable that overrides it
(`WebKitMallocForceEnabled`) before any library starts: WebKit's web and network processes inherit that
environment, the commands the program starts for the user do not get `Malloc` (the opener of links,
`xdg-open`, and a command started with secrets over the control socket). Started with `Malloc=1` already, as
its desktop entry starts it, it does not start itself again. Where it cannot start itself again (a library
preloaded to refuse it), it says so in one line on standard error and `webkit_heap` tells the page that
WebKit kept its own allocator, and why."""

import json
import os
import sys
import unittest

from desktop_harness import BUILD_DIR, PASSWORD, Program, Session, wait_until
from memory_scan import command_name, process_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ctl_client import UNIT, ControlClient  # noqa: E402

WEBKIT = ("WebKitWebProces", "WebKitNetworkPr")
FORCE = "WebKitMallocForceEnabled"
SHOW = f'printf %s "${{Malloc-unset}} ${{{FORCE}-unset}}"'
REFUSER = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_refuse_self_exec.so")


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = [e.decode(errors="replace") for e in f.read().split(b"\0") if e]
    return dict(e.split("=", 1) for e in entries if "=" in e)


def webkit_processes(pid):
    """{command name: process} of WebKit's web and network processes under the program, once both run."""
    found = {command_name(p): p for p in process_tree(pid) if command_name(p) in WEBKIT}
    return found if len(found) == len(WEBKIT) else None


def read_all(fd):
    out = b""
    while chunk := os.read(fd, 65536):
        out += chunk
    return out


class ChildEnvironment(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.start_wm()
        self.vault, _ = self.session.make_vault()
        # An opener that writes down the values it was started with.
        bin_dir = os.path.join(self.session.tmp.name, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.session.tmp.name, "opened.json")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/usr/bin/python3\nimport json, os\n"
                    f"open({self.opened!r}, 'w').write(json.dumps(' '.join(os.environ.get(n, 'unset') "
                    f"for n in ('Malloc', {FORCE!r}))))\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.path = bin_dir + os.pathsep + os.environ.get("PATH", "")
        self.stderr = os.path.join(self.session.tmp.name, "stderr.txt")

    def start(self, env):
        """The window program (the fixture) with `env` added, once its page is ready."""
        program = Program(self.session, env={"ZORV_VAULT": self.vault, "PATH": self.path, **env},
                          stderr_path=self.stderr)
        self.addCleanup(program.stop)
        program.wait_for(lambda r: r.get("kind") == "ready", 60, "the fixture page")
        return program

    def webkit_saw(self, program):
        """{command name: "<Malloc> <WebKitMallocForceEnabled>"} ("unset" for a missing one) of WebKit's web
        and network processes."""
        pid = program.pid()
        found = wait_until(lambda: webkit_processes(pid), 30, "WebKit's web and network processes")
        return {name: " ".join(environment(child).get(n, "unset") for n in ("Malloc", FORCE))
                for name, child in found.items()}

    def heap(self, program):
        answer = program.type_command("webkit_heap")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def stderr_lines(self):
        with open(self.stderr) as f:
            return [line for line in f.read().splitlines() if "refused:" in line or line.startswith("zorv: cannot")]

    def started_for_the_user(self, program):
        """What the link opener and a command run with secrets over the control socket were given."""
        out = {}
        self.assertEqual(program.type_command("open_help_link", {"kind": "docs"}), {"ok": True, "value": None})
        wait_until(lambda: os.path.exists(self.opened) and os.path.getsize(self.opened) > 0, 20, "the opener")
        with open(self.opened) as f:
            out["xdg-open"] = json.load(f)
        os.unlink(self.opened)

        ctl = os.path.join(self.session.dirs["runtime"], "zorv", "ctl.sock")
        wait_until(lambda: os.path.exists(ctl), 30, "ctl.sock")
        client = ControlClient(ctl, timeout=60)
        self.addCleanup(client.close)
        self.assertEqual(client.call({"op": "unlock", "password": PASSWORD}), UNIT)
        in_r, in_w = os.pipe()
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        client.send({"op": "inject", "spec": {"template": "", "argv": ["sh", "-c", SHOW], "cwd": "/", "env": []}},
                    fds=[in_r, out_w, err_w])
        for fd in (in_r, out_w, err_w):
            os.close(fd)
        for fd in (in_w, out_r, err_r):
            self.addCleanup(os.close, fd)
        self.assertEqual(client.read()["payload"]["kind"], "inject_started")
        self.assertEqual(client.read()["payload"], {"kind": "inject_exited", "code": 0, "signal": None})
        out["run"] = read_all(out_r).decode()
        return out

    def test_webkit_gets_malloc_without_the_override_and_what_it_starts_for_the_user_gets_neither(self):
        # The user's environment forces WebKit's own allocator; the program starts itself again without it.
        program = self.start({FORCE: "1"})
        self.assertEqual(self.webkit_saw(program), {"WebKitWebProces": "1 unset", "WebKitNetworkPr": "1 unset"})
        self.assertEqual(self.heap(program), {"hosted": True, "own_allocator": False, "restart_error": None,
                                              "override": None})
        self.assertEqual(self.started_for_the_user(program), {"xdg-open": "unset unset", "run": "unset unset"})
        self.assertEqual(self.stderr_lines(), [])

    def test_started_with_malloc_the_program_does_not_start_itself_again(self):
        # As the desktop entry starts it; the preloaded library would refuse (and say so) any exec of itself.
        program = self.start({"Malloc": "1", "LD_PRELOAD": REFUSER})
        self.assertEqual(self.webkit_saw(program), {"WebKitWebProces": "1 unset", "WebKitNetworkPr": "1 unset"})
        self.assertEqual(self.heap(program), {"hosted": True, "own_allocator": False, "restart_error": None,
                                              "override": None})
        self.assertEqual(self.stderr_lines(), [])

    def test_a_refused_start_again_is_said_on_standard_error_and_to_the_page(self):
        program = self.start({"Malloc": "1", FORCE: "1", "LD_PRELOAD": REFUSER})
        # WebKit runs on its own allocator, as the environment it was left with asks.
        self.assertEqual(self.webkit_saw(program), {"WebKitWebProces": "1 1", "WebKitNetworkPr": "1 1"})
        self.assertEqual(self.heap(program), {"hosted": True, "own_allocator": True,
                                              "restart_error": "Permission denied", "override": FORCE})
        self.assertEqual(self.stderr_lines(), [
            "refused: exec of the program's own file",
            "zorv: cannot start again with WebKit on the C library's heap (Permission denied): text pasted into "
            "the page may outlive a lock"])


if __name__ == "__main__":
    unittest.main()
