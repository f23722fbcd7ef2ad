#!/usr/bin/env python3
"""The KeePass import's long Argon2 derivations run in workers of a service that zorv-headless forks first
thing in its main, seen from outside through /proc and the import's answers.

The service is the program's child, named "zorv-kdf" in ps, and holds /dev/null on 0, 1 and 2 and its own
socket, none of the program's descriptors (its listening socket, its files). Previews of databases that
pykeepass wrote with python3-argon2's key (Argon2d and Argon2id, above the work that is given to a worker)
open: each derivation ran in a worker of the service, named "zorv-kdf-worker", which holds nothing else
either. A worker killed mid-way (as the out-of-memory killer would) is answered
with its own reason, "kdf_ended", and the next preview is served. A lock while the service is stopped
from outside (SIGSTOP) answers at once, and so does the preview waiting for the service; the worker the
service forks once it runs again ends at once. A service killed from outside is reaped as it ends (no
zombie is left), and the program then derives in its own process and says so. The program's end takes
the service and a running worker with it.

The service and its workers keep out of the terminal's job control: with the program leading a process
group of its own as a terminal's foreground job does, SIGINT sent to that whole group (Ctrl+C) ends the
program the orderly way, and its end stops the preview deriving in a worker as a lock would (it is not
waited for, even with the end's wait far longer than the derivation); the worker is stopped by the
program, not killed by the signal, so the preview is not answered "kdf_ended"."""

import os
import signal
import time
import unittest

import argon2_kdbx
from argon2_kdbx import MIB
from headless_client import CallAside, ShellCase

PASSWORD = "correct horse battery staple"
DB_PASSWORD = "kdbx & <password>"


def kdbx(path, kind, memory, passes, lanes):
    return argon2_kdbx.write(path, DB_PASSWORD, kind, memory, passes, lanes, "From KeePass")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None


def children(pid):
    out = []
    for tid in os.listdir(f"/proc/{pid}/task") if os.path.exists(f"/proc/{pid}/task") else []:
        text = read(f"/proc/{pid}/task/{tid}/children")
        out.extend(int(child) for child in (text or b"").split())
    return out


def name(pid):
    return (read(f"/proc/{pid}/comm") or b"").decode().strip()


def command_line(pid):
    return (read(f"/proc/{pid}/cmdline") or b"").split(b"\0")[0].decode()


def descriptors(pid):
    """{descriptor: what it names} of a process."""
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            pass
    return out


def resident_mib(pid):
    for line in (read(f"/proc/{pid}/status") or b"").decode().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0


def alive(pid):
    stat = read(f"/proc/{pid}/stat")
    return stat is not None and stat.rsplit(b")", 1)[1].split()[0] != b"Z"


def wait_until(predicate, what, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    raise AssertionError(f"timed out waiting for {what}")


def service_of(program):
    """The program's derivation service: its one child named zorv-kdf."""
    return wait_until(lambda: next((p for p in children(program) if name(p) == "zorv-kdf"), None),
                      "the derivation service")


def deriving_worker(service, past_mib=32):
    """The service's worker once its memory has grown past `past_mib`: it is deriving."""
    return next((p for p in children(service) if alive(p) and resident_mib(p) > past_mib), None)


class Preview(CallAside):
    """A KeePass preview of `path` on a connection of its own: it blocks until the derivation ends. Its
    result is (resolved, value), or ("no answer", why) when the program ended."""

    def __init__(self, shell, path):
        shell.control("POST", "open-panel", {"answers": [path]})
        super().__init__(shell, "parse_import_preview", {
            "format": "keepass", "password": DB_PASSWORD, "withKeyfile": False, "reuseFile": False}, timeout=600)

    def result(self):
        answer = super().result()
        if answer is None:
            return None
        status, value = answer
        return (status if status == "no answer" else status == 200), value


class KdfWorkers(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.stream.drain()
        cls.program = cls.shell.proc.pid
        # Above 256 MiB-passes: the work that goes to a worker.
        cls.databases = {
            "Argon2d, 64 MiB, 5 passes, 2 lanes": kdbx(os.path.join(cls.dir, "d.kdbx"), "argon2d", 64 * MIB, 5, 2),
            "Argon2id, 96 MiB, 3 passes, 4 lanes": kdbx(os.path.join(cls.dir, "id.kdbx"), "argon2id", 96 * MIB, 3, 4),
        }
        # Long enough to be caught while it runs.
        cls.long = kdbx(os.path.join(cls.dir, "long.kdbx"), "argon2id", 256 * MIB, 2, 2)

    def own_socket_only(self, pid, what):
        """0, 1, 2 are /dev/null and 3 a socket that is none of the program's."""
        fds = descriptors(pid)
        program = set(descriptors(self.program).values())
        self.assertEqual(sorted(fds), [0, 1, 2, 3], f"{what}: {fds}")
        self.assertEqual([fds[0], fds[1], fds[2]], ["/dev/null"] * 3, what)
        self.assertTrue(fds[3].startswith("socket:"), f"{what}: {fds[3]}")
        self.assertNotIn(fds[3], program, what)

    def test_1_the_service_has_its_name_and_keeps_nothing_of_the_program(self):
        service = service_of(self.program)
        self.assertEqual(children(self.program), [service])
        self.assertEqual(command_line(service), "zorv-kdf")
        # The program holds its listening socket, its private temporary folder's files and more.
        self.assertGreater(len(descriptors(self.program)), 4)
        self.own_socket_only(service, "the service")

    def test_2_previews_open_with_python_argon2s_key_each_derived_by_a_worker(self):
        service = service_of(self.program)
        for what, path in self.databases.items():
            with self.subTest(what):
                seen = {}
                preview = Preview(self.shell, path)
                while preview.is_alive():
                    for worker in children(service):
                        if alive(worker) and name(worker) == "zorv-kdf-worker" and worker not in seen:
                            seen[worker] = (command_line(worker), descriptors(worker))
                    time.sleep(0.002)
                ok, answer = preview.result()
                self.assertTrue(ok, answer)
                self.assertEqual(answer["total_items"], 1)
                self.assertEqual(len(seen), 1, seen)
                (line, fds), = seen.values()
                self.assertEqual(line, "zorv-kdf-worker")
                self.assertEqual(sorted(fds), [0, 1, 2, 3], fds)
                wait_until(lambda: not [p for p in children(service) if alive(p)], "the worker's end", 30)

    def test_3_a_killed_worker_gets_a_reason_of_its_own_and_the_next_preview_is_served(self):
        service = service_of(self.program)
        preview = Preview(self.shell, self.long)
        worker = wait_until(lambda: deriving_worker(service), "a deriving worker")
        os.kill(worker, signal.SIGKILL)
        self.assertEqual(preview.result(), (False, {"code": "import_failed", "reason": "kdf_ended"}))

        ok, answer = Preview(self.shell, self.databases["Argon2d, 64 MiB, 5 passes, 2 lanes"]).result()
        self.assertTrue(ok, answer)
        self.assertEqual(answer["total_items"], 1)

    def test_3a_a_lock_with_the_service_stopped_answers_at_once(self):
        service = service_of(self.program)
        os.kill(service, signal.SIGSTOP)
        try:
            preview = Preview(self.shell, self.long)
            time.sleep(0.5)  # the preview waits for the stopped service's answer
            self.assertIsNone(preview.answer)
            locked = time.monotonic()
            self.shell.ok("lock_vault")
            answer = preview.result()
            # The service would be waited for 10 s: far more than a lock takes on any machine.
            self.assertLess(time.monotonic() - locked, 5)
            self.assertEqual(answer, (False, {"code": "locked", "reason": "cancelled"}))
        finally:
            os.kill(service, signal.SIGCONT)
        # The service forks the worker it was asked for once it runs again; that worker finds the
        # program's end of its socket closed and ends without deriving anything.
        wait_until(lambda: not children(service), "the late worker's end", 30)
        self.shell.ok("open_vault", {"password": PASSWORD})

    def test_4_a_killed_service_is_reaped_at_once_and_the_program_derives_itself(self):
        service = service_of(self.program)
        os.kill(service, signal.SIGKILL)
        # The program reaps it as it ends, before any derivation asks for it: no zombie is left.
        wait_until(lambda: children(self.program) == [], "the service to be reaped", 30)
        ok, answer = Preview(self.shell, self.databases["Argon2id, 96 MiB, 3 passes, 4 lanes"]).result()
        self.assertTrue(ok, answer)
        self.assertEqual(answer["total_items"], 1)
        self.assertEqual(children(self.program), [])
        wait_until(lambda: any("no process for the KeePass key derivation" in line for line in self.shell.log_lines),
                   "the program's word that it derives itself", 10)


class KdfWorkersEndWithTheProgram(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})

    @classmethod
    def tearDownClass(cls):
        # The test kills the program: its status is SIGKILL's.
        cls.stream.close()
        cls.shell.stop()
        cls.tmp.cleanup()

    def test_the_service_and_a_running_worker_end_with_the_program(self):
        path = kdbx(os.path.join(self.dir, "long.kdbx"), "argon2id", 256 * MIB, 2, 2)
        service = service_of(self.shell.proc.pid)
        Preview(self.shell, path)
        worker = wait_until(lambda: deriving_worker(service), "a deriving worker")
        self.shell.proc.kill()
        self.shell.proc.wait(timeout=30)
        wait_until(lambda: not alive(service) and not alive(worker), "the service's and the worker's end", 30)



class KdfWorkersOutsideTheTerminalsSignals(ShellCase):
    @classmethod
    def setUpClass(cls):
        # The end would wait ten minutes for a derivation: only a stop makes it prompt.
        cls.start_shell("--end-wait-ms", "600000", own_session=True)
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})

    def test_ctrl_c_to_the_programs_group_ends_the_program_and_stops_the_import_but_leaves_the_worker(self):
        # Several seconds of derivation on any machine.
        path = kdbx(os.path.join(self.dir, "longer.kdbx"), "argon2id", 256 * MIB, 12, 2)
        program = self.shell.proc.pid
        service = service_of(program)
        self.assertNotEqual(os.getpgid(service), os.getpgid(program))
        preview = Preview(self.shell, path)
        worker = wait_until(lambda: deriving_worker(service), "a deriving worker")
        os.killpg(program, signal.SIGINT)
        self.assertEqual(self.shell.proc.wait(timeout=60), 0)
        answer = preview.result()
        # Stopped by the end as a lock stops it; the answer may not reach the client once the program
        # has gone, but it is never the worker's own end, and never the derivation's result.
        self.assertIn(answer, ((False, {"code": "locked", "reason": "cancelled"}), ("no answer", answer[1])))
        wait_until(lambda: not alive(service) and not alive(worker), "the service's and the worker's end", 30)


if __name__ == "__main__":
    unittest.main()
