#!/usr/bin/env python3
"""What the window program's children find in their environment. The program puts WebKit's allocator on the
C library's heap, whose freed blocks it wipes, by starting itself with WebKit's allocator variable
(`Malloc=1`) before any library starts: WebKit's web and network processes inherit it, the commands the
program starts for the user do not (the opener of links, `xdg-open`, and a command started with secrets
over the control socket)."""

import json
import os
import sys
import unittest

from desktop_harness import PASSWORD, Program, Session, wait_until
from memory_scan import command_name, process_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ctl_client import UNIT, ControlClient  # noqa: E402

WEBKIT = ("WebKitWebProces", "WebKitNetworkPr")
SHOW = 'printf %s "${Malloc-unset}"'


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
        # An opener that writes down the value it was started with.
        bin_dir = os.path.join(self.session.tmp.name, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.session.tmp.name, "opened.json")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/usr/bin/python3\nimport json, os\n"
                    f"open({self.opened!r}, 'w').write(json.dumps(os.environ.get('Malloc', 'unset')))\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.path = bin_dir + os.pathsep + os.environ.get("PATH", "")

    def seen(self):
        """Runs the window program; gives the value of `Malloc` (or "unset") its WebKit processes, its link
        opener and a command it runs with secrets found."""
        program = Program(self.session, env={"ZORV_VAULT": self.vault, "PATH": self.path})
        self.addCleanup(program.stop)
        program.wait_for(lambda r: r.get("kind") == "ready", 60, "the fixture page")
        out = {}
        pid = program.pid()
        for name, child in wait_until(lambda: webkit_processes(pid), 30, "WebKit's web and network processes").items():
            out[name] = environment(child).get("Malloc", "unset")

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
        program.stop()
        return out

    def test_webkit_keeps_the_variable_the_program_set_and_what_it_starts_for_the_user_does_not(self):
        self.assertEqual(self.seen(), {"WebKitWebProces": "1", "WebKitNetworkPr": "1", "xdg-open": "unset",
                                       "run": "unset"})


if __name__ == "__main__":
    unittest.main()
