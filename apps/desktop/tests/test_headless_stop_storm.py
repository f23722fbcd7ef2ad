#!/usr/bin/env python3
"""A stop storm: zorv-headless ended by SIGTERM or SIGHUP at a random moment while it serves commands.
Several shells run side by side, each over a vault of its own, opened; in each, six page clients keep
list, reveal, get, update and search in flight and one control-socket client keeps item lists, item
details and saves in flight; 0.2 to 1.5 s after the vault opened the shell gets the signal. Every stop
must be orderly: status 0, no lock file beside the vault, no socket file, no report of a sanitizer
(the sanitizer run of CI runs this test against a build with AddressSanitizer, where a use of freed
memory on the way out is a report and an abort), and the vault opens in the next round with every
item. ZORV_STOP_STORM_STOPS sets the number of stops (default 120; the "long" variant makes 1,500)."""

import http.client
import json
import os
import random
import shutil
import signal
import tempfile
import threading
import time
import unittest

from ctl_client import ControlClient
from headless_client import Headless

PASSWORD = "correct horse battery staple"
STOPS = int(os.environ.get("ZORV_STOP_STORM_STOPS", "120"))
SHELLS = 4
PAGE_CLIENTS = 6
ITEMS = 6


def login(title, n=0):
    return {"kind": "login", "title": title, "tags": ["storm"], "fields": [
        {"kind": "text", "name": "username", "value": "alice"},
        {"kind": "secret", "name": "password", "value": f"pw-{title}-{n}"}]}


def page_client(shell, ids, stop):
    """Page calls, one after another on one connection, until `stop`; a connection the end closed is
    opened again (the program may still take it, or refuse it)."""
    rng = random.Random()
    conn = None
    n = 0
    while not stop.is_set():
        item = rng.choice(ids)
        cmd, args = rng.choice((
            ("list_items", {}),
            ("reveal_field", {"itemId": item, "field": "password"}),
            ("get_item", {"id": item}),
            ("update_item", {"id": item, "draft": login(f"item {ids.index(item)}", n)}),
            ("search_items", {"query": "item"}),
        ))
        n += 1
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", shell.port, timeout=60)
            conn.request("POST", "/__zorv/invoke", body=json.dumps({"cmd": cmd, "args": args}).encode(),
                         headers={"X-Zorv-Token": shell.token, "Content-Type": "application/json"})
            conn.getresponse().read()
        except (OSError, http.client.HTTPException):
            if conn is not None:
                conn.close()
            conn = None
            time.sleep(0.01)
    if conn is not None:
        conn.close()


def control_client(path, ids, stop):
    """Control-socket requests, one after another, until `stop`."""
    rng = random.Random()
    client = None
    n = 0
    while not stop.is_set():
        item = rng.choice(ids)
        request = rng.choice(({"op": "item_meta"}, {"op": "item_detail", "id": item},
                              {"op": "upsert", "id": item, "item": login(f"item {ids.index(item)}", n)}))
        n += 1
        try:
            if client is None:
                client = ControlClient(path, timeout=60)
            client.call(request)
        except (OSError, EOFError, ValueError):
            if client is not None:
                client.close()
            client = None
            time.sleep(0.01)
    if client is not None:
        client.close()


class StopStorm(unittest.TestCase):
    def test_every_stop_with_commands_in_flight_is_orderly(self):
        self.failures = []
        self.stops = 0
        self.count_lock = threading.Lock()
        per_shell = [STOPS // SHELLS + (1 if k < STOPS % SHELLS else 0) for k in range(SHELLS)]
        series = [threading.Thread(target=self.series, args=(k, n)) for k, n in enumerate(per_shell)]
        for s in series:
            s.start()
        for s in series:
            s.join()
        if self.failures:
            self.fail(f"{len(self.failures)} of {self.stops} stops went wrong:\n\n" + "\n\n".join(self.failures))
        self.assertEqual(self.stops, STOPS)

    def series(self, k, rounds):
        """`rounds` stops of shells over one vault, one after another."""
        tmp = tempfile.mkdtemp(prefix=f"zorv-storm-{k}-")
        try:
            vault = os.path.join(tmp, "vault", "vault.zorv")
            os.makedirs(os.path.dirname(vault), mode=0o700)
            maker = Headless("--vault", vault, "--floor-kdf")
            maker.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
            for i in range(ITEMS):
                maker.ok("create_item", {"draft": login(f"item {i}")})
            maker.stop()
            for r in range(rounds):
                failure = self.one_stop(vault, k, r)
                with self.count_lock:
                    self.stops += 1
                    if failure:
                        self.failures.append(failure)
        except Exception as e:  # noqa: BLE001 - reported with the others
            with self.count_lock:
                self.failures.append(f"shell {k}: {e!r}")
        finally:
            shutil.rmtree(tmp, True)

    def one_stop(self, vault, k, r):
        """One shell ended in full flight; a sentence on what went wrong, or None."""
        rng = random.Random()
        run = tempfile.mkdtemp(prefix="zr", dir="/tmp")
        try:
            shell = Headless("--vault", vault, "--floor-kdf", "--sockets", env=dict(os.environ, XDG_RUNTIME_DIR=run))
            ctl = os.path.join(run, "zorv", "ctl.sock")
            try:
                resolved, listed = shell.invoke("open_vault", {"password": PASSWORD})
                if resolved:
                    ids = [item["id"] for item in shell.ok("list_items")]
                if not resolved or len(ids) != ITEMS:
                    return f"shell {k} round {r}: the vault did not open with its items: {listed!r}"
                stop = threading.Event()
                clients = [threading.Thread(target=page_client, args=(shell, ids, stop)) for _ in range(PAGE_CLIENTS)]
                clients.append(threading.Thread(target=control_client, args=(ctl, ids, stop)))
                for c in clients:
                    c.start()
                time.sleep(rng.uniform(0.2, 1.5))
                signo = rng.choice((signal.SIGTERM, signal.SIGHUP))
                shell.proc.send_signal(signo)
                try:
                    status = shell.proc.wait(timeout=120)
                finally:
                    stop.set()
                    for c in clients:
                        c.join()
            finally:
                if shell.proc.poll() is None:
                    shell.proc.kill()
                shell.stop()
            left = sorted(n for n in os.listdir(os.path.dirname(vault)) if n != "vault.zorv")
            sockets = sorted(n for n in os.listdir(os.path.dirname(ctl)) if n.endswith(".sock"))
            reports = [line for line in shell.log_lines if "Sanitizer" in line or "runtime error" in line]
            if status != 0 or left or sockets or reports:
                # A lock file left behind would keep nothing out (no process holds it), so the next
                # round goes on; the failure is reported with the others.
                for name in left:
                    os.unlink(os.path.join(os.path.dirname(vault), name))
                return (f"shell {k} round {r}: {signo.name} ended with status {status}, left {left + sockets}; "
                        + "\n".join(shell.log_lines[-60:]))
            return None
        finally:
            shutil.rmtree(run, True)


if __name__ == "__main__":
    unittest.main()
