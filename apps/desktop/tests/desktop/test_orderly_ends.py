#!/usr/bin/env python3
"""Every orderly end of the real program leaves nothing of its run beside the vault or in the runtime
directory: the vault's lock file ("vault.zorv.lock" beside the vault in the data directory) and both socket
files are gone after Ctrl+Q (the menu's Quit), SIGTERM, SIGINT, SIGHUP, a shutdown request on the control
socket, and the window closed while there is no status-bar item (closing then quits), with the vault
unlocked and with it locked again; every one ends with status 0. ("Quit Zorv" of the status-bar item is
in test_tray.) So do ends with work in flight: SIGTERM or SIGHUP while a control-socket unlock derives its
keys at the program's real cost (the unlock is answered before the program ends), while the page creates
a vault at that cost (in the window program with the fixture page, whose typed command starts it; the
vault is whole and opens), and a storm of such signals at random moments while control-socket clients
keep item lists, details and saves in flight. The programs run as a user of their own under a virtual X
server with a private bus."""

import json
import os
import random
import signal
import subprocess
import time
import unittest

from desktop_harness import PASSWORD, Headless, OtherUser, Program, Session, wait_until
from test_process_hardening import TESTS_DIR, Running, key
from ctl_client import UNIT  # noqa: E402

ENDS = ("Ctrl+Q", "SIGTERM", "SIGINT", "SIGHUP", "shutdown request", "window closed")
SOCKETS = ("ctl.sock", "agent.sock")
LOCK_FILE = "vault.zorv.lock"
STORM_STOPS = 12
# The end waits this long for an unlock or a creation under way (ten seconds unless told): long enough for
# any at the real cost on a loaded machine, since the end that waits is what these tests look at.
WAIT_FOR_ANY = {"ZORV_END_WAIT_MS": "600000"}
ITEMS = [{"kind": "login", "title": f"item {i}", "tags": [], "fields": [
    {"kind": "secret", "name": "password", "value": f"pw-{i}"}]} for i in range(4)]
# A client of the control socket, run as the program's user: with a request, one call and its reply
# printed as JSON; with "storm" and item ids, four connections that keep item lists, details and saves
# in flight, each opened again when the end closes it, until the client is killed.
CTL_CLIENT = """
import json, random, sys, threading, time
from ctl_client import ControlClient
path = sys.argv[1]
if sys.argv[2] != "storm":
    print(json.dumps(ControlClient(path, timeout=600).call(json.loads(sys.argv[2]))), flush=True)
    sys.exit(0)
ids = sys.argv[3].split(",")
def keep_busy():
    client, n = None, 0
    while True:
        item = random.choice(ids)
        draft = {"kind": "login", "title": "item %d" % n, "tags": [], "fields": [
            {"kind": "secret", "name": "password", "value": "pw-%d" % n}]}
        n += 1
        try:
            client = client or ControlClient(path, timeout=60)
            client.call(random.choice(({"op": "item_meta"}, {"op": "item_detail", "id": item},
                                       {"op": "upsert", "id": item, "item": draft})))
        except (OSError, EOFError, ValueError):
            client = None
            time.sleep(0.01)
for _ in range(4):
    threading.Thread(target=keep_busy, daemon=True).start()
time.sleep(3600)
"""


class OrderlyEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        _, cls.ids = cls.session.make_vault(items=ITEMS, path=os.path.join(cls.session.data_dir, "vault.zorv"))
        cls.runtime = os.path.join(cls.session.dirs["runtime"], "zorv")
        # A vault at the program's real key-derivation cost, calibrated here, in a folder of the user's.
        folder = os.path.join(cls.session.tmp.name, "real")
        os.makedirs(folder, mode=0o700)
        cls.real_vault = os.path.join(folder, "vault.zorv")
        maker = Headless("--vault", cls.real_vault)
        maker.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        maker.stop()
        for owned in (folder, cls.real_vault):
            os.chown(owned, cls.user.uid, cls.user.gid)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.user.close()

    def left(self, vault=None):
        """The run's own files still in place: the vault's lock file and the socket files."""
        folder = os.path.dirname(vault) if vault else self.session.data_dir
        return ([LOCK_FILE] if os.path.lexists(os.path.join(folder, LOCK_FILE)) else []) + [
            name for name in SOCKETS if os.path.lexists(os.path.join(self.runtime, name))]

    def ctl_client(self, r, *args):
        """`CTL_CLIENT` started as the program's user with `args`."""
        path = os.path.join(self.session.dirs["runtime"], "zorv", "ctl.sock")
        return subprocess.Popen(["/usr/bin/python3", "-c", CTL_CLIENT, path, *args], stdout=subprocess.PIPE,
                                text=True, env=dict(r.env, PYTHONPATH=TESTS_DIR), **self.session.user.popen_args())

    def ended_by(self, r, signo):
        """The signal to the program, which must end by itself with status 0."""
        os.kill(r.pid, signo)
        self.assertEqual(r.program.proc.wait(timeout=120), 0)

    def end(self, r, how):
        """Ends the program the way named; a key a loaded machine lost is pressed again."""
        if how.startswith("SIG"):
            os.kill(r.pid, getattr(signal, how))
        elif how == "shutdown request":
            self.assertEqual(r.ctl({"op": "shutdown"}), UNIT)
        else:
            keys = "ctrl+q" if how == "Ctrl+Q" else "alt+F4"
            for _attempt in range(3):
                r.focus()
                key(r.env, keys)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and r.program.proc.poll() is None:
                    time.sleep(0.2)
                if r.program.proc.poll() is not None:
                    break
        self.assertEqual(r.program.proc.wait(timeout=30), 0)

    def test_every_orderly_end_leaves_no_lock_file_and_no_socket(self):
        for how in ENDS:
            for locked_again in (False, True):
                with self.subTest(end=how, vault="locked again" if locked_again else "unlocked"):
                    # Each case stands alone: a lock file an earlier failed case left, held by no one, goes.
                    if os.path.lexists(os.path.join(self.session.data_dir, LOCK_FILE)):
                        os.unlink(os.path.join(self.session.data_dir, LOCK_FILE))
                    r = Running(self.session)
                    try:
                        wait_until(lambda: self.left() == list(SOCKETS), 20, "both sockets")
                        self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
                        # Held while the vault is open, or its absence after the end would prove nothing.
                        self.assertEqual(self.left(), [LOCK_FILE, *SOCKETS])
                        if locked_again:
                            self.assertEqual(r.ctl({"op": "lock"}), UNIT)
                        self.end(r, how)
                    finally:
                        r.end()
                    self.assertEqual(self.left(), [])

    def test_an_end_during_an_unlock_answers_it_and_leaves_nothing(self):
        for moment, signo in ((0.0, signal.SIGTERM), (0.3, signal.SIGHUP)):
            with self.subTest(signal=signo.name, moment=moment):
                r = Running(self.session, env={"ZORV_VAULT": self.real_vault, **WAIT_FOR_ANY})
                try:
                    wait_until(lambda: self.left(self.real_vault) == list(SOCKETS), 20, "both sockets")
                    unlock = self.ctl_client(r, json.dumps({"op": "unlock", "password": PASSWORD}))
                    wait_until(lambda: LOCK_FILE in self.left(self.real_vault), 60, "the unlock's hold", step=0.005)
                    time.sleep(moment)
                    self.ended_by(r, signo)
                    out, _ = unlock.communicate(timeout=120)
                    self.assertEqual(json.loads(out), UNIT)
                finally:
                    r.end()
                self.assertEqual(self.left(self.real_vault), [])
                self.assertEqual(os.listdir(os.path.dirname(self.real_vault)), ["vault.zorv"])

    # The creation runs to its end, but nobody saw its recovery cards: the vault it wrote is taken back.
    def test_an_end_during_a_creation_in_the_window_waits_for_it_and_takes_it_back(self):
        folder = os.path.join(self.session.tmp.name, "created")
        os.makedirs(folder, mode=0o700)
        os.chown(folder, self.user.uid, self.user.gid)
        vault = os.path.join(folder, "vault.zorv")
        program = Program(self.session, env={"ZORV_VAULT": vault, **WAIT_FOR_ANY})
        try:
            program.wait_for(lambda rec: rec.get("kind") == "ready", 30, "the fixture page")
            program.type_line("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
            wait_until(lambda: os.path.exists(vault + ".lock"), 60, "the creation's hold", step=0.005)
            os.kill(program.pid(), signal.SIGHUP)
            self.assertEqual(program.proc.wait(timeout=120), 0)
        finally:
            program.stop()
        self.assertEqual(os.listdir(folder), [])

    def test_a_storm_of_ends_with_requests_in_flight_leaves_nothing(self):
        rng = random.Random()
        for stop in range(STORM_STOPS):
            signo = (signal.SIGTERM, signal.SIGHUP)[stop % 2]
            with self.subTest(stop=stop, signal=signo.name):
                r = Running(self.session)
                storm = None
                try:
                    wait_until(lambda: self.left() == list(SOCKETS), 20, "both sockets")
                    self.assertEqual(r.ctl({"op": "unlock", "password": PASSWORD}), UNIT)
                    storm = self.ctl_client(r, "storm", ",".join(self.ids))
                    time.sleep(rng.uniform(0.2, 1.5))
                    self.ended_by(r, signo)
                finally:
                    if storm is not None:
                        storm.kill()
                        storm.wait()
                        storm.stdout.close()
                    r.end()
                self.assertEqual(self.left(), [])
                self.assertEqual(sorted(n for n in os.listdir(self.session.data_dir) if n.startswith(".vault")), [])


if __name__ == "__main__":
    unittest.main()
