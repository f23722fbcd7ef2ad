"""Our sealing and key derivation against python3-nacl and python3-argon2, with fresh random inputs
on every run: nacl's seals open here, ours open in nacl, tampering is refused by both, and our
Argon2id keys equal argon2-cffi's for several lane counts."""
import os
import random
import subprocess
import unittest

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt,
                           crypto_aead_xchacha20poly1305_ietf_encrypt)
from nacl.exceptions import CryptoError

# Set by the build for ctest; missing means the test was started the wrong way, which must fail.
CLI = os.environ["ZORV_CRYPTO_CLI"]


def h(b: bytes) -> str:
    return b.hex() if b else "-"


def unh(s: str) -> bytes:
    return b"" if s == "-" else bytes.fromhex(s)


class Cli:
    def __init__(self):
        self.proc = subprocess.Popen([CLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, *fields) -> list:
        self.proc.stdin.write(" ".join(fields) + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().split()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cli = Cli()
        cls.rnd = random.Random(os.urandom(16))

    @classmethod
    def tearDownClass(cls):
        cls.cli.close()

    def inputs(self):
        lengths = [0, 1, 15, 16, 17, 63, 64, 65, 255, 1024, 5000]
        for _ in range(60):
            yield (os.urandom(32), os.urandom(24), os.urandom(self.rnd.choice(lengths)),
                   os.urandom(self.rnd.choice(lengths)))

    def test_nacl_seals_open_here(self):
        for key, nonce, ad, pt in self.inputs():
            sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(pt, ad or None, nonce, key)
            self.assertEqual(self.cli.ask("open", h(key), h(nonce), h(ad), h(sealed)), ["ok", h(pt)])

    def test_our_seals_open_in_nacl(self):
        for key, nonce, ad, pt in self.inputs():
            status, sealed = self.cli.ask("seal", h(key), h(nonce), h(ad), h(pt))
            self.assertEqual(status, "ok")
            self.assertEqual(crypto_aead_xchacha20poly1305_ietf_decrypt(unh(sealed), ad or None, nonce, key), pt)

    def test_tampering_is_refused_by_both(self):
        for key, nonce, ad, pt in self.inputs():
            status, sealed_hex = self.cli.ask("seal", h(key), h(nonce), h(ad), h(pt))
            sealed = bytearray(unh(sealed_hex))
            which = self.rnd.choice(["ad", "nonce", "sealed"] if ad else ["nonce", "sealed"])
            if which == "ad":
                ad = flip(ad, self.rnd)
            elif which == "nonce":
                nonce = flip(nonce, self.rnd)
            else:
                sealed = flip(bytes(sealed), self.rnd)
            with self.assertRaises(CryptoError):
                crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(sealed), ad or None, nonce, key)
            status, out = self.cli.ask("open", h(key), h(nonce), h(ad), h(bytes(sealed)))
            self.assertEqual(status, "fail")
            self.assertEqual(unh(out), bytes(len(pt)), "failed open must leave an all-zero output")

    def test_derive_matches_argon2_cffi(self):
        for lanes in (1, 4, 5, 8):
            for _ in range(3):
                secret = os.urandom(self.rnd.choice([0, 1, 31, 32, 100]))
                salt = os.urandom(16)
                memory = 8 * lanes + self.rnd.randrange(0, 200)
                passes = self.rnd.randrange(1, 4)
                want = hash_secret_raw(secret, salt, time_cost=passes, memory_cost=memory,
                                       parallelism=lanes, hash_len=32, type=Type.ID, version=19)
                got = self.cli.ask("derive", h(secret), h(salt), str(memory), str(passes), str(lanes))
                self.assertEqual(got, ["ok", want.hex()], (lanes, memory, passes))


def flip(b: bytes, rnd: random.Random) -> bytes:
    i = rnd.randrange(len(b) * 8)
    out = bytearray(b)
    out[i // 8] ^= 1 << (i % 8)
    return bytes(out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
