#!/usr/bin/env python3
"""The KeePass import's long Argon2 derivations run in a child process: the program itself, started
again with one argument, which derives before any of its own start-up and ends. Both programs that
import (zorv-headless and the window program `zorv`, when built) serve it: given the parameters, salt and
key on standard input, each answers libargon2's status and the 32-byte key on standard output, the key
python3-argon2 computes for the same input. A request that is cut short, or that names another parent,
is answered with nothing, and the program's own start-up never runs."""

import os
import struct
import subprocess
import unittest

from argon2.low_level import Type, hash_secret_raw

BUILD_DIR = os.environ["ZORV_BUILD_DIR"]
PROGRAMS = [os.path.join(BUILD_DIR, "apps", "desktop", name) for name in ("zorv-headless", "zorv")]
CHILD_ARGUMENT = "--zorv-argon2-child"
MAGIC = 0x32414B5A
ARGON2D, ARGON2ID = 0, 2


def request(kind, version, passes, memory_kib, lanes, salt, key, parent=None):
    parent = os.getpid() if parent is None else parent
    head = struct.pack("<10I", MAGIC, parent, kind, version, passes, memory_kib, lanes, lanes, len(salt), len(key))
    return head + salt + key


def run(program, data):
    done = subprocess.run([program, CHILD_ARGUMENT], input=data, capture_output=True, timeout=120)
    return done.returncode, done.stdout


class KdfChild(unittest.TestCase):
    def programs(self):
        built = [p for p in PROGRAMS if os.path.exists(p)]
        self.assertIn(PROGRAMS[0], built)
        return built

    def test_each_program_derives_the_key_python_argon2_derives(self):
        salt = bytes(range(32))
        key = bytes(range(100, 132))
        cases = [("Argon2d 1.3", ARGON2D, Type.D, 0x13, 3, 8192, 2),
                 ("Argon2id 1.3", ARGON2ID, Type.ID, 0x13, 2, 16384, 4),
                 ("Argon2d 1.0", ARGON2D, Type.D, 0x10, 1, 4096, 1)]
        for program in self.programs():
            for name, kind, oracle_type, version, passes, memory, lanes in cases:
                with self.subTest(program=os.path.basename(program), case=name):
                    status, out = run(program, request(kind, version, passes, memory, lanes, salt, key))
                    self.assertEqual(status, 0)
                    want = hash_secret_raw(key, salt, time_cost=passes, memory_cost=memory, parallelism=lanes,
                                           hash_len=32, type=oracle_type, version=version)
                    self.assertEqual(out, struct.pack("<i", 0) + want)

    def test_a_request_cut_short_or_for_another_parent_gets_no_answer(self):
        full = request(ARGON2D, 0x13, 1, 4096, 1, bytes(16), bytes(32))
        for program in self.programs():
            for name, data in [("nothing", b""), ("half a head", full[:20]), ("no key", full[:-1]),
                               ("another parent", request(ARGON2D, 0x13, 1, 4096, 1, bytes(16), bytes(32),
                                                          parent=1))]:
                with self.subTest(program=os.path.basename(program), case=name):
                    status, out = run(program, data)
                    self.assertEqual((status, out), (2, b""))

    def test_parameters_libargon2_refuses_are_answered_with_its_status(self):
        # Memory below eight blocks per lane: libargon2's "memory too little" (-14), and no key.
        for program in self.programs():
            with self.subTest(program=os.path.basename(program)):
                status, out = run(program, request(ARGON2D, 0x13, 1, 8, 2, bytes(16), bytes(32)))
                self.assertEqual(status, 0)
                self.assertEqual(out[:4], struct.pack("<i", -14))


if __name__ == "__main__":
    unittest.main()
