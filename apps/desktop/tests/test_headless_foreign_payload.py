#!/usr/bin/env python3
"""A vault whose main payload another program wrote opens with everything it holds and takes changes.

The vault is made by zorv-headless; its main payload is then written again by an independent writer:
python3-argon2 derives the key from the header, PyNaCl opens the slot and the main region and seals the
region again under a fresh nonce, python3-msgpack packs the payload. That writer's keys are ones this
program has no use for: the integer key 9 (an unknown key, whatever it holds), and slot sets under their
name that do not read (dropped: the vault opens and only loses the means to grow)."""

import os
import secrets
import struct
import unittest

import msgpack
from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as decrypt
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as encrypt

from headless_client import ShellCase, read_vault

PASSWORD = "correct horse battery staple"
NEW_PASSWORD = "a password sealed again, long enough"
DURESS = "the duress password of the decoy"
HEADER, SLOT = 96, 112
REGIONS = HEADER + 4 * SLOT


def login(title):
    return {"draft": {"kind": "login", "title": title, "tags": [],
                      "fields": [{"kind": "secret", "name": "password", "value": f"pw of {title}"}]}}


def rewrite_main_payload(path, password, change):
    """Opens the main region of the vault at `path` with `password`, passes its payload to `change` and
    seals what that returns in its place, from the file layout alone."""
    with open(path, "rb") as f:
        image = bytearray(f.read())
    header = bytes(image[:HEADER])
    _magic, _version, _flags, mem, passes, lanes, salt, bucket = struct.unpack_from("<8sHHIII16sQ", header)
    kek = hash_secret_raw(password.encode(), salt, time_cost=passes, memory_cost=mem, parallelism=lanes,
                          hash_len=32, type=Type.ID, version=19)
    for i in range(4):
        slot = bytes(image[HEADER + SLOT * i: HEADER + SLOT * (i + 1)])
        try:
            plain = decrypt(slot[24:], header + bytes([i]), slot[:24], kek)
            break
        except Exception:  # noqa: BLE001 - any slot that does not open is another credential's
            continue
    else:
        raise AssertionError("no slot opens")
    key, index = plain[:32], plain[32]
    at = REGIONS + bucket * index
    region = bytes(image[at: at + bucket])
    ad = header + bytes([index]) + region[:16]
    body = decrypt(region[40:], ad, region[16:40], key)
    (length,) = struct.unpack_from("<I", body)
    payload = msgpack.unpackb(body[4:4 + length], raw=False, strict_map_key=False)
    packed = msgpack.packb(change(payload), use_bin_type=True)
    body = struct.pack("<I", len(packed)) + packed
    body += bytes(bucket - 56 - len(body))
    nonce = os.urandom(24)
    image[at + 16: at + bucket] = nonce + encrypt(body, ad, nonce, key)
    with open(path, "wb") as f:
        f.write(image)
    return payload


class ForeignPayload(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.created_at = cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None,
                                                       "k": 2, "n": 3})["summary"]["created_at"]
        cls.shell.ok("create_item", login("made here"))
        cls.shell.ok("lock_vault")

    def test_keys_another_writer_gave_meanings_of_its_own(self):
        def with_a_bad_set(p):
            self.assertTrue(p.get("bucket_slots"), "the vault keeps its slot sets")
            return {**p, "bucket_slots": p["bucket_slots"] + [{"bucket": "big", "slots": b""}]}

        # In this order: the first case's save keeps the slot sets, which the second one needs.
        cases = [
            ("the integer key 9", lambda p: {**p, 9: 7}),
            ("slot sets, one of which does not read", with_a_bad_set),
            ("slot sets that are a number", lambda p: {**p, "bucket_slots": 7}),
        ]
        titles = ["made here"]
        for name, change in cases:
            with self.subTest(name):
                rewrite_main_payload(self.vault, PASSWORD, change)
                opened = self.shell.ok("open_vault", {"password": PASSWORD})
                self.assertEqual((opened["item_count"], opened["created_at"], opened["read_only"]),
                                 (len(titles), self.created_at, False))
                self.assertEqual([i["title"] for i in self.shell.ok("list_items")], titles)
                self.shell.ok("create_item", login(f"after {name}"))
                titles.append(f"after {name}")
                self.shell.ok("lock_vault")
                reading = read_vault(self.vault, PASSWORD, self.dir)
                self.assertEqual((reading["opens"], reading["titles"]), ("maintainer", titles))


class SetsThatDoNotRead(ShellCase):
    """A vault whose slot sets another writer replaced with a value that does not read keeps its size for
    good. A new password and new recovery cards seal their own slots again, but a set must hold every
    slot sealed for its size, the duress password's too, and no session that may grow holds that key:
    no set is written, a change that needs a larger file is refused with nothing written, and every
    credential still opens the vault."""

    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": DURESS, "k": 2, "n": 3})
        cls.shell.ok("lock_vault")

    def file(self):
        with open(self.vault, "rb") as f:
            return f.read()

    def test_a_new_password_and_new_cards_do_not_let_it_grow(self):
        rewrite_main_payload(self.vault, PASSWORD, lambda p: {**p, "bucket_slots": 7})
        self.shell.ok("open_vault", {"password": PASSWORD})
        self.shell.ok("change_password", {"oldPassword": PASSWORD, "newPassword": NEW_PASSWORD})
        cards = self.shell.ok("generate_recovery_shares", {"k": 2, "n": 3, "password": NEW_PASSWORD,
                                                           "oldShares": []})
        self.assertEqual(len(self.file()), 544 + 4 * 262_144, "the smallest size")

        # Notes of 50 kB each until one does not fit: 400 kB would need the next size.
        titles = []
        for n in range(8):
            before = self.file()
            note = {"draft": {"kind": "note", "title": f"note {n}", "tags": [],
                              "fields": [{"kind": "text", "name": "body", "value": secrets.token_hex(25_000)}]}}
            answer = self.shell.invoke("create_item", note)
            if not answer[0]:
                break
            titles.append(f"note {n}")
        self.assertEqual(answer, (False, "rebucket_required"))
        self.assertTrue(titles, "notes fitted before the refusal")
        self.assertEqual(self.file(), before)
        self.assertEqual([i["title"] for i in self.shell.ok("list_items")], titles)

        self.assertEqual(read_vault(self.vault, NEW_PASSWORD, self.dir)["titles"], titles)
        self.assertEqual(read_vault(self.vault, DURESS, self.dir)["opens"], "single_region")
        self.assertEqual(read_vault(self.vault, PASSWORD, self.dir)["opens"], None)
        self.shell.ok("lock_vault")
        texts = [" ".join(card["words"] + [card["checksum_word"]]) for card in cards[:2]]
        self.shell.ok("recover_vault", {"shares": texts, "newPassword": PASSWORD})
        self.assertEqual([i["title"] for i in self.shell.ok("list_items")], titles)


if __name__ == "__main__":
    unittest.main(verbosity=2)
