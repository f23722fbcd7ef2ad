"""Independent reading of a vault made by the core's creation, starting from its recovery cards.

The core creates a vault (through the zorv_recovery_cards_tool test program, at the floor derivation
costs) and prints its cards. This script reads the file with the layout alone, using its own card
reader and GF(2^8) interpolation (test_recovery_cards.py), python3-argon2 for Argon2id and PyNaCl's
XChaCha20-Poly1305, and python3-msgpack for the payload: the secret of any K cards equals the one the
core combines, opens exactly one slot, and that slot and the password's hold the same plaintext,
which opens the main region to an empty payload. A vault that grew out of its first bucket with a
save is read the same way: the password, the cards and the duress password open it, the first two
to every login saved.
"""

import itertools
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

import msgpack
from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as decrypt
from nacl.exceptions import CryptoError

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from test_recovery_cards import card_to_record, interpolate_at_zero, tool  # noqa: E402

PASSWORD = "a password for the python reader"


def opens(key, nonce, ad, sealed):
    try:
        return decrypt(sealed, ad, nonce, key)
    except CryptoError:
        return None


def create(path, k, n):
    out = subprocess.run([tool(), "create", str(path), PASSWORD, str(k), str(n)],
                         check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def core_combine(cards):
    return subprocess.run([tool(), "combine"], input="\n".join(cards) + "\n",
                          check=True, capture_output=True, text=True).stdout.strip()


class CreatedVault(unittest.TestCase):
    def test_cards_recover_the_secret_that_opens_the_recovery_slot(self):
        k, n = 3, 5
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d) / "vault.zorv"
            cards = create(path, k, n)
            image = path.read_bytes()
        self.assertEqual(len(cards), n)
        self.assertEqual(len(image), 1_049_120)

        header = image[:96]
        magic, version, flags, mem, passes, lanes, salt, bucket = struct.unpack_from("<8sHHIII16sQ", header)
        self.assertEqual((magic, version, flags, bucket), (b"ZORVVLT\0", 1, 0, 262_144))
        self.assertEqual((mem, passes, lanes), (65_536, 3, 4))
        self.assertEqual(header[48:], bytes(48))

        records = [card_to_record(c) for c in cards]
        for i, r in enumerate(records, start=1):
            self.assertEqual((r[0], r[1], r[2], r[3]), (1, i, k, n))
            self.assertEqual(r[5:9], salt[:4], "the vault hint is the first four salt bytes")
        points = [(r[1], r[9:41]) for r in records]
        secret = interpolate_at_zero(points[:k])
        for subset in itertools.combinations(range(n), k):
            self.assertEqual(interpolate_at_zero([points[i] for i in subset]), secret)
            self.assertEqual(core_combine([cards[i] for i in subset]), secret.hex(), subset)

        def derive(credential):
            return hash_secret_raw(credential, salt, time_cost=passes, memory_cost=mem, parallelism=lanes,
                                   hash_len=32, type=Type.ID, version=19)

        def open_slots(kek):
            found = {}
            for i in range(4):
                slot = image[96 + 112 * i: 208 + 112 * i]
                plain = opens(kek, slot[:24], header + bytes([i]), slot[24:])
                if plain is not None:
                    found[i] = plain
            return found

        by_cards = open_slots(derive(secret))
        by_password = open_slots(derive(PASSWORD.encode()))
        self.assertEqual(len(by_cards), 1)
        self.assertEqual(len(by_password), 1)
        (r, plain), = by_cards.items()
        (p, plain_p), = by_password.items()
        self.assertNotEqual(p, r)
        self.assertEqual(plain, plain_p, "password and recovery slots hold one plaintext")
        self.assertEqual(len(plain), 72)
        self.assertEqual((plain[69], plain[70], plain[71]), (1, min(p, r), max(p, r)))
        main_key, main_index = plain[:32], plain[32]
        decoy_index = plain[68]
        self.assertNotEqual(main_index, decoy_index)

        regions = [image[544 + bucket * i: 544 + bucket * (i + 1)] for i in range(4)]
        generation = regions[0][:16]
        self.assertTrue(all(reg[:16] == generation for reg in regions))
        region = regions[main_index]
        body = opens(main_key, region[16:40], header + bytes([main_index]) + generation, region[40:])
        self.assertIsNotNone(body, "the main region opens under the key from the slot")
        self.assertEqual(len(body), bucket - 56)
        (length,) = struct.unpack_from("<I", body)
        self.assertFalse(any(body[4 + length:]), "zero padding")
        payload = msgpack.unpackb(body[4:4 + length], raw=False)
        self.assertIsInstance(payload, dict)
        self.assertEqual(payload.get("schema_version"), 1)
        self.assertEqual(payload.get("created_at"), payload.get("modified_at"))
        self.assertFalse(payload.get("items"))

        # K - 1 cards give another secret, which opens nothing.
        wrong = interpolate_at_zero(points[:k - 1])
        self.assertNotEqual(wrong, secret)
        self.assertEqual(open_slots(derive(wrong)), {})



def derive_with(header, credential):
    _magic, _version, _flags, mem, passes, lanes, salt, _bucket = struct.unpack_from("<8sHHIII16sQ", header)
    return hash_secret_raw(credential, salt, time_cost=passes, memory_cost=mem, parallelism=lanes, hash_len=32,
                           type=Type.ID, version=19)


def read_with(image, credential):
    """(slot plaintext kind, payload) of what `credential` opens in `image`, or None."""
    header = image[:96]
    bucket = struct.unpack_from("<Q", header, 40)[0]
    kek = derive_with(header, credential)
    opened = [opens(kek, image[96 + 112 * i: 120 + 112 * i], header + bytes([i]), image[120 + 112 * i: 208 + 112 * i])
              for i in range(4)]
    found = [p for p in opened if p is not None]
    if len(found) != 1:
        return None
    plain = found[0]
    key, index = plain[:32], plain[32]
    region = image[544 + bucket * index: 544 + bucket * (index + 1)]
    body = opens(key, region[16:40], header + bytes([index]) + region[:16], region[40:])
    if body is None or len(body) != bucket - 56:
        return None
    (length,) = struct.unpack_from("<I", body)
    if any(body[4 + length:]):
        return None
    return plain[69], msgpack.unpackb(body[4:4 + length], raw=False)


class GrownVault(unittest.TestCase):
    def test_every_credential_opens_the_vault_after_it_grew(self):
        logins = 600
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d) / "vault.zorv"
            cards = subprocess.run([tool(), "grow", str(path), PASSWORD, "under duress", "2", "3", str(logins)],
                                   check=True, capture_output=True, text=True).stdout.splitlines()
            before = (pathlib.Path(d) / "vault.zorv.before").read_bytes()
            image = path.read_bytes()
        self.assertEqual(len(before), 544 + 4 * 262_144)
        bucket = struct.unpack_from("<Q", image, 40)[0]
        self.assertEqual(bucket, 1_048_576, "600 logins fill the 256 KiB bucket past its limit")
        self.assertEqual(len(image), 544 + 4 * bucket)
        self.assertEqual(image[:40] + image[48:96], before[:40] + before[48:96], "the header but R is kept")
        self.assertEqual(image[48:96], bytes(48))
        generation = image[544:560]
        self.assertTrue(all(image[544 + bucket * i: 560 + bucket * i] == generation for i in range(4)))

        want = [f"login {i:04d}" for i in range(logins)]
        records = [card_to_record(c) for c in cards]
        secret = interpolate_at_zero([(r[1], r[9:41]) for r in records[:2]])
        for name, credential in (("password", PASSWORD.encode()), ("cards", secret)):
            opened = read_with(image, credential)
            self.assertIsNotNone(opened, name)
            kind, payload = opened
            self.assertEqual(kind, 1, name)
            self.assertEqual([item["title"] for item in payload["items"]], want, name)
            passwords = [[f["value"]["Secret"] for f in item["fields"] if f["name"] == "password"][0]
                         for item in payload["items"]]
            self.assertEqual(passwords, [f"pw-{i}" for i in range(logins)], name)
        kind, decoy = read_with(image, b"under duress")
        self.assertEqual(kind, 0)
        self.assertEqual(decoy.get("items"), [], "the decoy is carried over as it was")
        self.assertIsNone(read_with(image, b"not the password"))
        # Every slot binds the header, R included: the grown file's slots are seals for its own header.
        self.assertNotEqual(image[96:544], before[96:544])


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() and not result.skipped else 1)
