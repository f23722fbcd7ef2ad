#!/usr/bin/env python3
"""What another process of the same user can take from the real program, run as a user of its own under a
virtual X server with a private bus.

Its memory: /proc/PID/mem of the program and of its web process belong to root, so the user's own
scripts cannot open them, and the hard core-file limit is 0 in every process of the program.

What a lock leaves: the window is unlocked by typing a known password into the page, a secret is revealed
in the page and the vault is locked (Ctrl+L); then a recovery with two known cards typed into the page and a
new password opens it again, a secret is revealed, and the vault locks itself after its idle time. After
each lock root reads every resident page of the program and of each WebKit process (web and network) and
finds neither password, no card and not the secret; the same search before the lock finds them in the page,
or it would prove nothing. The locked screen the page comes back to is kept as a screenshot in the build
directory. Then, in each of three rounds, a fresh private key and a 12-line note are pasted from the X
clipboard, which another client owns, into a new SSH-key item and a new note item, both saved, a login's
secret is revealed, and after Ctrl+L no line of either and not the secret is found in any process of the
program (its own, WebKit's web and network processes), as UTF-8 or as UTF-16. The program runs as its
desktop entry starts it (`Malloc=1` already set) for a user whose environment forces WebKit's own allocator
(`WebKitMallocForceEnabled=1`), which never wipes what it frees: the program starts itself again without it.

Its files: with fresh home and XDG folders, a run that unlocks, locks and quits (Ctrl+Q) leaves files in
the data directory and the runtime directory's "zorv" only, neither socket file among them; the end by
SIGTERM removes the socket files too."""

import json
import os
import secrets
import shutil
import signal
import stat
import subprocess
import time
import unittest

from desktop_harness import (BUILD_DIR, MENU_BAR, PASSWORD, OtherUser, Program, Session, client_geometry,
                             distinct_colours, run, screenshot, wait_until)
from memory_scan import command_name, process_tree, scan

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECRET = "Ocelot-Sextant-Quince-6620"
NEW_PASSWORD = "Narwhal-Trebuchet-Sarsaparilla-5518"
ITEM = {"kind": "login", "title": "Alpha", "tags": [], "fields": [
    {"kind": "text", "name": "username", "value": "ann"},
    {"kind": "secret", "name": "password", "value": SECRET}]}
# The item's row in the list and the idle time of the vault: the window opens at 1100 x 720 with the
# default layout, so the only row sits there.
ROW = ("400", "145")
# The lock screen's password field, with or without the line that says why the vault locked.
PASSWORD_FIELD = ("548", "473")
# The title field of a new item's editor; the kind list follows it, then the tags.
TITLE_FIELD = ("773", "242")
IDLE_SECS = 30
PASTE_ROUNDS = 3


def key(env, *keys):
    run("xdotool", "key", "--delay", "60", *keys, env=env)
    time.sleep(0.3)


def type_text(env, text):
    run("xdotool", "type", "--delay", "12", "--", text, env=env)
    time.sleep(0.3)


def private_key(folder):
    """A fresh OpenSSH private key, as a user would paste it from its file."""
    path = os.path.join(folder, f"key-{secrets.token_hex(4)}")
    run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path)
    with open(path) as f:
        return f.read()


def note_text():
    return "".join(f"Locker {i}: " + " ".join(secrets.token_urlsafe(9) for _ in range(6)) + "\n" for i in range(12))


def lines_of(what, text):
    """Needles for every line of a text that is its own, each in UTF-8 and in UTF-16 (WebKit keeps text that
    way at times). A key's marker lines are left out, and so is its first line of base64, which opens with
    the format's magic and is the same in every ed25519 key."""
    out = {}
    own = [line for line in text.splitlines() if not line.startswith(("-----", "b3BlbnNzaC1rZXktdjE"))]
    for i, line in enumerate(own):
        out[f"{what} line {i + 1}"] = line.encode()
        out[f"{what} line {i + 1} as UTF-16"] = line.encode("utf-16-le")
    return out


class Clipboard:
    """The X clipboard owned by another client (xclip, outside the program's processes) holding a text."""

    def __init__(self, env, text):
        self.proc = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        wait_until(lambda: run("xclip", "-o", "-selection", "clipboard", env=env, check=False).stdout == text, 10,
                   "the clipboard's text")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Running:
    """The real program started as the session's user in the session's default data directory (`program_args`
    go to `Program`)."""

    def __init__(self, session, **program_args):
        self.session = session
        self.program = Program(session, real=True, **program_args)
        self.env = self.program.env
        self.pid = self.program.pid()
        self.wid = self.program.window(timeout=30)[0]

    def end(self):
        """Ends the program itself with SIGTERM, then what started it: the end of the private bus it runs
        under does not end the program."""
        try:
            os.kill(self.pid, signal.SIGTERM)
            wait_until(lambda: not os.path.exists(f"/proc/{self.pid}"), 30, "the program to end")
        except ProcessLookupError:
            pass
        self.program.stop()

    def ctl(self, request):
        """A control-socket request, sent as the program's own user (it answers nobody else)."""
        code = ("import json, sys\nfrom ctl_client import ControlClient\n"
                "print(json.dumps(ControlClient(sys.argv[1]).call(json.loads(sys.argv[2]))))")
        path = os.path.join(self.session.dirs["runtime"], "zorv", "ctl.sock")
        # Past the client's own wait for the answer (an unlock on two loaded cores is slow).
        out = subprocess.run(["/usr/bin/python3", "-c", code, path, json.dumps(request)], capture_output=True,
                             text=True, timeout=120, env=dict(self.env, PYTHONPATH=TESTS_DIR),
                             **self.session.user.popen_args())
        return json.loads(out.stdout) if out.returncode == 0 else None

    def state(self):
        reply = self.ctl({"op": "ping", "protocol": 1})
        return reply and reply["payload"]["state"]

    def web_processes(self):
        return [pid for pid in process_tree(self.pid) if command_name(pid) == "WebKitWebProces"]

    def processes(self):
        """The program and every process it started."""
        return process_tree(self.pid)

    def focus(self):
        run("xdotool", "windowactivate", "--sync", self.wid, env=self.env, check=False)
        time.sleep(0.3)

    def lock_with_ctrl_l(self):
        """Vault > Lock (Ctrl+L), pressed again if a loaded machine lost the key; gives the page's process
        that the lock ended."""
        page = self.web_processes()
        for _attempt in range(3):
            self.focus()
            key(self.env, "ctrl+l")
            try:
                wait_until(lambda: self.state() == "locked", 15, "the lock", step=0.5)
                return page
            except AssertionError:
                continue
        raise AssertionError("Ctrl+L never locked the vault")

    def drawn(self):
        """Until the program has drawn something where its page goes, below the menu bar (the window
        manager's frame around the window is drawn long before)."""
        shot = os.path.join(self.session.tmp.name, "page.png")
        x, y, width, height = client_geometry(self.env, self.wid)
        page = f"{width}x{height - MENU_BAR}+{x}+{y + MENU_BAR}"
        wait_until(lambda: distinct_colours(screenshot(self.env, shot), page) > 2, 120, "the drawn page", step=0.5)

    def unlock_by_typing(self, password):
        """Types the password into the lock screen until the vault is open (a loaded machine can lose keys)."""
        self.drawn()
        for _attempt in range(4):
            self.focus()
            run("xdotool", "mousemove", "--window", self.wid, *PASSWORD_FIELD, "click", "1", env=self.env)
            key(self.env, "ctrl+a", "BackSpace")
            type_text(self.env, password)
            key(self.env, "Return")
            try:
                wait_until(lambda: self.state() == "unlocked", 30, "the unlock", step=0.5)
                return
            except AssertionError:
                continue
        raise AssertionError("the typed password never unlocked the vault")

    def reveal_secret(self, expected):
        """Selects the item and reveals its secret (Item > Reveal Secret, Ctrl+Shift+R), again if need be,
        until the page's web process holds every expected needle; gives that process."""
        page = None
        for _attempt in range(3):
            self.focus()
            run("xdotool", "mousemove", "--window", self.wid, *ROW, "click", "1", env=self.env)
            time.sleep(1)
            key(self.env, "ctrl+shift+r")
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                for page in self.web_processes():
                    if set(expected) <= scan(page, expected):
                        return page
                time.sleep(1)
        found = {f"{command_name(p)} {p}": sorted(scan(p, expected)) for p in self.processes()}
        raise AssertionError(f"the page never held all of {sorted(expected)}; found {found}")

    def create_by_pasting(self, title, kind, tabs, text, needles):
        """A new item (Ctrl+N) titled and of a kind (chosen by typing the start of its name into the kind
        list), the text pasted (Ctrl+V) into the field `tabs` stops after the kind list, then saved (Return
        in the title field); again if a loaded machine lost keys, until the page's web process holds
        every needle and the item is listed."""
        clipboard = Clipboard(self.env, text)
        try:
            for _attempt in range(3):
                self.focus()
                key(self.env, "ctrl+n")
                time.sleep(1)
                run("xdotool", "mousemove", "--window", self.wid, *TITLE_FIELD, "click", "1", env=self.env)
                key(self.env, "ctrl+a", "BackSpace")
                type_text(self.env, title)
                key(self.env, "Tab")
                type_text(self.env, kind.split()[0])
                key(self.env, *["Tab"] * tabs)
                key(self.env, "ctrl+v")
                try:
                    page = wait_until(lambda: next((p for p in self.web_processes()
                                                    if set(needles) <= scan(p, needles)), None), 15, "the paste")
                except AssertionError:
                    continue
                run("xdotool", "mousemove", "--window", self.wid, *TITLE_FIELD, "click", "1", env=self.env)
                key(self.env, "Return")
                try:
                    wait_until(lambda: title in self.titles(), 15, f"the item {title!r}", step=0.5)
                except AssertionError:
                    continue
                return page
        finally:
            clipboard.close()
        raise AssertionError(f"no item {title!r} with the pasted text was made")

    def titles(self):
        reply = self.ctl({"op": "item_meta"})
        return [item["title"] for item in (reply or {}).get("payload", {}).get("items", [])]

    def wait_for_new_page(self, old):
        """Until the web process of the page before the lock has ended and the new page is drawn."""
        wait_until(lambda: not set(old) & set(self.web_processes()) and self.web_processes(), 30,
                   "a fresh web process")
        self.drawn()

    def found(self, needles):
        """{process name: needles found} over the program's processes, read as root."""
        out = {}
        for pid in self.processes():
            hits = scan(pid, needles)
            if hits:
                out[f"{command_name(pid)} {pid}"] = sorted(hits)
        return out


class SameUser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        cls.session.make_vault(items=[ITEM], auto_lock=IDLE_SECS, path=os.path.join(cls.session.data_dir, "vault.zorv"))
        cls.cards = cls.session.cards[:2]
        cls.running = Running(cls.session, env={"Malloc": "1", "WebKitMallocForceEnabled": "1"})

    @classmethod
    def tearDownClass(cls):
        cls.running.program.stop()
        cls.session.close()
        cls.user.close()

    def test_1_the_user_cannot_read_the_program_nor_its_page(self):
        # Once the page is drawn its process has long closed itself (before the page's first script).
        self.running.drawn()
        for pid in self.running.processes():
            name = command_name(pid)
            with open(f"/proc/{pid}/limits") as f:
                core = next(line.split()[4:6] for line in f if line.startswith("Max core file size"))
            self.assertEqual(core, ["0", "0"], name)
        for pid in (self.running.pid, *self.running.web_processes()):
            self.assertEqual(os.stat(f"/proc/{pid}/mem").st_uid, 0, command_name(pid))
            # A script of the same user tries what the fault report's did.
            attempt = subprocess.run(["/usr/bin/python3", "-c", f"open('/proc/{pid}/mem', 'rb').read(1)"],
                                     capture_output=True, text=True, timeout=30, **self.user.popen_args())
            self.assertNotEqual(attempt.returncode, 0, command_name(pid))
            self.assertIn("PermissionError", attempt.stderr)

    def test_2_a_manual_lock_leaves_no_password_and_no_revealed_secret(self):
        r = self.running
        r.unlock_by_typing(PASSWORD)
        needles = {"password": PASSWORD.encode(), "secret": SECRET.encode()}
        # The search must find them in the page first, or finding nothing after the lock proves nothing.
        page = r.reveal_secret(needles)

        r.lock_with_ctrl_l()
        r.wait_for_new_page([page])
        self.assertEqual(r.found(needles), {})
        shutil.copy(screenshot(r.env, os.path.join(self.session.tmp.name, "manual.png")),
                    os.path.join(BUILD_DIR, "locked-after-manual-lock.png"))

    def test_3_an_idle_lock_after_a_recovery_leaves_no_card_and_no_password(self):
        r = self.running
        r.focus()
        # The locked page: its link to the cards follows the (empty) password field; the first card's
        # field is the first the recovery screen has.
        key(r.env, "Tab", "Return")
        time.sleep(1)
        key(r.env, "Tab")
        for i, card in enumerate(self.cards):
            if i:
                key(r.env, "Tab")
            type_text(r.env, card)
        for _field in range(2):
            key(r.env, "Tab")
            type_text(r.env, NEW_PASSWORD)
        # Cancel, then "Recover vault".
        key(r.env, "Tab", "Tab", "Return")
        wait_until(lambda: r.state() == "unlocked", 60, "the recovery")
        typed = {"new password": NEW_PASSWORD.encode(), **{f"card {i + 1}": c.encode() for i, c in enumerate(self.cards)}}
        page = r.reveal_secret({**typed, "secret": SECRET.encode()})
        needles = {"password": PASSWORD.encode(), "secret": SECRET.encode(), **typed}

        # No input from here on: the vault locks itself within its idle time and the next poll.
        wait_until(lambda: r.state() == "locked", IDLE_SECS + 30, "the idle lock", step=1)
        r.wait_for_new_page([page])
        self.assertEqual(r.found(needles), {})
        shutil.copy(screenshot(r.env, os.path.join(self.session.tmp.name, "idle.png")),
                    os.path.join(BUILD_DIR, "locked-after-idle-lock.png"))

    def test_4_a_lock_leaves_no_pasted_private_key_and_no_pasted_note(self):
        # Several rounds: whether a freed copy is overwritten before the search is a matter of chance, and
        # a copy left in one round in two or three would pass a single round often enough.
        r = self.running
        left = {}
        for round_ in range(1, PASTE_ROUNDS + 1):
            r.unlock_by_typing(NEW_PASSWORD)
            pasted = {"private key": private_key(self.session.tmp.name), "note": note_text()}
            needles = {}
            pages = []
            for (what, text), (title, kind, tabs) in zip(pasted.items(), ((f"Deploy key {round_}", "SSH key", 4),
                                                                         (f"Locker codes {round_}", "Note", 2))):
                mine = lines_of(what, text)
                needles.update(mine)
                # The page must hold the text first (its strings of plain ASCII are kept as bytes), or
                # finding nothing after the lock proves nothing.
                utf8 = {name: needle for name, needle in mine.items() if not name.endswith("UTF-16")}
                pages.append(r.create_by_pasting(title, kind, tabs, text, utf8))
            pages.append(r.reveal_secret({"secret": SECRET.encode()}))

            r.lock_with_ctrl_l()
            r.wait_for_new_page(pages)
            time.sleep(3)
            # In no process of the program: not in WebKit's, nor in the program's own, where the toolkit
            # and the X library read the clipboard and WebKit's part of the program carried the text to
            # the page.
            found = r.found({**needles, "secret": SECRET.encode()})
            if found:
                left[f"round {round_}"] = found
        self.assertEqual(left, {})


class Files(unittest.TestCase):
    """Every file a run of the program leaves, with fresh folders: only its data and runtime folders."""

    def setUp(self):
        self.user = OtherUser()
        self.session = Session(self.user)
        self.session.start_wm()
        self.session.make_vault(items=[ITEM], path=os.path.join(self.session.data_dir, "vault.zorv"))
        self.before = set(self.files())

    def tearDown(self):
        self.session.close()
        self.user.close()

    def files(self):
        out = []
        for name, top in self.session.dirs.items():
            for folder, dirs, files in os.walk(top):
                for entry in dirs + files:
                    out.append(os.path.relpath(os.path.join(folder, entry), self.session.tmp.name))
        return out

    def sockets(self):
        folder = os.path.join(self.session.dirs["runtime"], "zorv")
        return sorted(n for n in ("ctl.sock", "agent.sock") if os.path.exists(os.path.join(folder, n)))

    def test_a_run_keeps_its_files_in_its_own_folders_and_quitting_removes_the_sockets(self):
        r = Running(self.session)
        try:
            wait_until(lambda: self.sockets() == ["agent.sock", "ctl.sock"], 20, "both sockets")
            r.unlock_by_typing(PASSWORD)
            r.wait_for_new_page(r.lock_with_ctrl_l())
            children = r.processes()[1:]
            r.focus()
            key(r.env, "ctrl+q")
            self.assertEqual(r.program.proc.wait(timeout=30), 0)
        finally:
            r.program.stop()
        # WebKit's processes can write for a moment after the program has gone.
        wait_until(lambda: all(not os.path.exists(f"/proc/{pid}") for pid in children), 20, "WebKit's processes to end")
        self.assertEqual(self.sockets(), [])
        created = sorted(set(self.files()) - self.before)
        self.assertTrue(created, "the run wrote nothing at all")
        # The private bus's daemon, the accessibility bus it starts and the desktop's settings store keep
        # folders in the runtime directory for every program of the session; they are theirs.
        own = (os.path.join("data", "wemblo.zorv.desktop"), os.path.join("runtime", "zorv"),
               os.path.join("runtime", "dbus-1"), os.path.join("runtime", "at-spi"), os.path.join("runtime", "dconf"))
        self.assertEqual([f for f in created if not any(f == o or f.startswith(o + os.sep) for o in own)], [])
        # WebKit's own folders in the data directory are the user's alone.
        webkit = os.path.join(self.session.data_dir, "webkit")
        for folder in (webkit, os.path.join(webkit, "data"), os.path.join(webkit, "cache")):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)

    def test_the_end_by_sigterm_removes_the_sockets(self):
        r = Running(self.session)
        try:
            wait_until(lambda: self.sockets() == ["agent.sock", "ctl.sock"], 20, "both sockets")
            os.kill(r.pid, signal.SIGTERM)
            self.assertEqual(r.program.proc.wait(timeout=30), 0)
        finally:
            r.program.stop()
        self.assertEqual(self.sockets(), [])


if __name__ == "__main__":
    unittest.main()
