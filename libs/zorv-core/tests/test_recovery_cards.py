"""Independent check of the recovery cards.

The core splits a known secret and prints its cards (through the zorv_recovery_cards_tool test
program). This script reads the cards with its own word lists, CRC and GF(2^8) Lagrange
interpolation, and only the standard library: any K of the N cards must give the secret back, and
K-1 must not. It also writes shares in the base-32 form with its own encoder and checks that the
core's decoder reads them back to the same records.
"""

import itertools
import os
import pathlib
import random
import subprocess
import sys
import unittest
import zlib

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "data"


def load_words(name):
    lines = (DATA / name).read_text(encoding="ascii").split("\n")
    words = [w.strip().lower() for w in lines if w.strip()]
    assert len(words) == 256, name
    return words


EVEN = load_words("pgp-words-even.txt")
ODD = load_words("pgp-words-odd.txt")
EVEN_POS = {w: i for i, w in enumerate(EVEN)}
ODD_POS = {w: i for i, w in enumerate(ODD)}


def gf_mul(a, b):
    p = 0
    while b:
        if b & 1:
            p ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11B
        b >>= 1
    return p


def gf_inv(a):
    # a^254 = a^-1 in GF(2^8)
    r = 1
    for _ in range(254):
        r = gf_mul(r, a)
    return r


def crc8_smbus(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def card_to_record(text):
    words = text.split(" ")
    assert len(words) == 46, len(words)
    record = bytes((EVEN_POS if k % 2 == 0 else ODD_POS)[w] for k, w in enumerate(words[:45]))
    assert ODD_POS[words[45]] == crc8_smbus(record), "checksum word"
    assert zlib.crc32(record[:41]) == int.from_bytes(record[41:45], "little"), "CRC-32"
    return record


def interpolate_at_zero(points):
    """points: list of (x, 32-byte value); Lagrange interpolation at x = 0 byte by byte."""
    secret = bytearray(32)
    for m, (xm, ym) in enumerate(points):
        num, den = 1, 1
        for c, (xc, _) in enumerate(points):
            if c != m:
                num = gf_mul(num, xc)
                den = gf_mul(den, xm ^ xc)
        w = gf_mul(num, gf_inv(den))
        for j in range(32):
            secret[j] ^= gf_mul(w, ym[j])
    return bytes(secret)


CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def to_symbols(record):
    n = int.from_bytes(record, "big")
    return "".join(CROCKFORD[(n >> (5 * (71 - i))) & 31] for i in range(72))


def tool():
    build = os.environ.get("ZORV_BUILD_DIR")
    if not build:
        raise unittest.SkipTest("ZORV_BUILD_DIR is not set (run through ctest)")
    path = pathlib.Path(build) / "libs" / "zorv-core" / "zorv_recovery_cards_tool"
    if not path.is_file():
        raise AssertionError(f"{path} is missing: build the tree before running the tests")
    return str(path)


def split(secret, hint, k, n):
    out = subprocess.run([tool(), "split", secret.hex(), str(hint), str(k), str(n)],
                         check=True, capture_output=True, text=True).stdout
    cards = out.splitlines()
    assert len(cards) == n, out
    return cards


class RecoveryCards(unittest.TestCase):
    def check_split(self, k, n, hint):
        secret = os.urandom(32)
        cards = split(secret, hint, k, n)
        points = []
        for i, card in enumerate(cards, start=1):
            self.assertEqual(card, card.lower())
            self.assertEqual(card, card.strip())
            self.assertNotIn("  ", card)
            record = card_to_record(card)
            self.assertEqual(record[0], 1, "version")
            self.assertEqual((record[1], record[2], record[3], record[4]), (i, k, n, 0))
            self.assertEqual(record[5:9], hint.to_bytes(4, "little"))
            points.append((record[1], record[9:41]))
        for size in range(k, n + 1):
            for subset in itertools.combinations(points, size):
                self.assertEqual(interpolate_at_zero(list(subset)), secret,
                                 f"{k}-of-{n}: shares {[x for x, _ in subset]}")
        for subset in itertools.combinations(points, k - 1):
            self.assertNotEqual(interpolate_at_zero(list(subset)), secret)
        return cards

    def test_any_three_of_five_cards_give_the_secret(self):
        self.check_split(3, 5, 0x9A8B7C6D)

    def test_edge_thresholds(self):
        self.check_split(2, 2, 0)
        self.check_split(2, 10, 0x01020304)
        self.check_split(10, 10, 0xFFFFFFFF)

    def test_core_reads_shares_typed_in_base32(self):
        cards = split(os.urandom(32), 0x11223344, 3, 5)
        records = [card_to_record(c) for c in cards]
        rng = random.Random(1)
        lines = []
        for r in records:
            sym = to_symbols(r)
            lines.append(sym)
            lines.append("-".join(sym[i:i + 4] for i in range(0, 72, 4)).lower())
            mixed = "".join(c.lower() if rng.random() < 0.5 else c for c in sym)
            mixed = mixed.replace("1", "l").replace("0", "O")
            lines.append(" ".join(mixed[i:i + 6] for i in range(0, 72, 6)))
        lines.append(to_symbols(records[0])[:71])              # too short
        lines.append(to_symbols(records[0])[:-1] + "U")        # U is not a symbol
        out = subprocess.run([tool(), "decode"], input="\n".join(lines) + "\n",
                             check=True, capture_output=True, text=True).stdout.splitlines()
        expected = [r.hex() for r in records for _ in range(3)] + ["BadLength", "BadLength"]
        self.assertEqual(out, expected)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() and not result.skipped else 1)
