#!/usr/bin/env python3
"""After lock, no secret is left anywhere in the headless shell's memory. A vault with distinctive
secrets is created, its items are revealed and copied, its recovery cards are used, and then every
readable mapping of the process is read through /proc/PID/mem and searched for the passwords, the item
secrets, the card texts and the 32-byte keys. The keys are computed independently, from the vault file
with python3-argon2 and PyNaCl and from the cards with the core's card tool. The same search while the
vault is open must find them, or the search itself would be broken."""

import os
import re
import struct
import subprocess
import tempfile
import unittest

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as decrypt
from nacl.exceptions import CryptoError

from headless_client import BUILD_DIR, Headless

CARDS_TOOL = os.path.join(BUILD_DIR, "libs", "zorv-core", "zorv_recovery_cards_tool")

PASSWORD = "Quokka-Marmalade-Zeppelin-4471"
DURESS = "Wombat-Harpsichord-Lantern-9032"
NEW_PASSWORD = "Narwhal-Trebuchet-Sarsaparilla-5518"
SECRETS = {"login": "Ocelot-Sextant-Quince-6620", "token": "Axolotl-Bagpipe-Tundra-3187",
           "note": "Pangolin-Ziggurat-Kumquat-2904"}
HEADER, SLOT = 96, 112


def slot_keys(image, credential):
    """The password-derived key and, when a slot opens with it, the keys that slot seals."""
    header = image[:HEADER]
    _magic, _version, _flags, mem, passes, lanes, salt, _bucket = struct.unpack_from("<8sHHIII16sQ", header)
    kek = hash_secret_raw(credential, salt, time_cost=passes, memory_cost=mem, parallelism=lanes, hash_len=32,
                          type=Type.ID, version=19)
    keys = {"kek": kek}
    for i in range(4):
        slot = image[HEADER + SLOT * i: HEADER + SLOT * (i + 1)]
        try:
            plain = decrypt(slot[24:], header + bytes([i]), slot[:24], kek)
        except CryptoError:
            continue
        keys["first"] = plain[:32]
        if plain[69] == 1:
            keys["second"] = plain[36:68]
    return keys


def readable_mappings(pid):
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            name = fields[5] if len(fields) > 5 else ""
            if fields[1].startswith("r") and name not in ("[vvar]", "[vsyscall]", "[vvar_vclock]"):
                yield lo, hi


def sanitizer_built(pid):
    """Whether the process runs a sanitizer's runtime (a ThreadSanitizer or AddressSanitizer build)."""
    with open(f"/proc/{pid}/maps") as maps:
        return any(lib in line for line in maps for lib in ("/libtsan.so", "/libasan.so"))


def scan(pid, needles):
    """The names of the needles found in any readable mapping of the process."""
    found = set()
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for lo, hi in readable_mappings(pid):
            try:
                mem.seek(lo)
                data = mem.read(hi - lo)
            except OSError:
                continue
            for name, needle in needles.items():
                if name not in found and needle in data:
                    found.add(name)
    return found


class MemoryAfterLock(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault.zorv")
        self.shell = Headless("--vault", self.vault, "--floor-kdf")

    def tearDown(self):
        self.shell.stop()
        self.tmp.cleanup()

    def item(self, title, secret):
        draft = {"kind": "login", "title": title, "tags": [], "fields": [
            {"kind": "text", "name": "username", "value": "ann"},
            {"kind": "secret", "name": "password", "value": secret}]}
        return self.shell.ok("create_item", {"draft": draft})["id"]

    def test_nothing_secret_is_left_after_lock(self):
        created = self.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": DURESS, "k": 2, "n": 3})
        cards = [" ".join(card["words"] + [card["checksum_word"]]) for card in created["shares"]]
        with open(self.vault, "rb") as f:
            first_image = f.read()
        ids = {name: self.item(f"Item {name}", value) for name, value in SECRETS.items()}
        for name, item_id in ids.items():
            self.assertEqual(self.shell.ok("reveal_field", {"itemId": item_id, "field": "password"})["value"],
                             SECRETS[name])
        self.shell.ok("copy_field", {"itemId": ids["token"], "field": "password"})
        self.shell.ok("lock_vault")
        self.shell.ok("recover_vault", {"shares": cards[:2], "newPassword": NEW_PASSWORD})
        self.shell.ok("reveal_field", {"itemId": ids["note"], "field": "password"})
        with open(self.vault, "rb") as f:
            last_image = f.read()

        secret = subprocess.run([CARDS_TOOL, "combine"], input="\n".join(cards[:2]) + "\n", capture_output=True,
                                text=True, timeout=30, check=True).stdout.strip()
        self.assertRegex(secret, r"^[0-9a-f]{64}$")
        keys = {}
        for label, image, credential in (("created", first_image, PASSWORD.encode()),
                                         ("created duress", first_image, DURESS.encode()),
                                         ("created recovery", first_image, bytes.fromhex(secret)),
                                         ("recovered", last_image, NEW_PASSWORD.encode())):
            for kind, key in slot_keys(image, credential).items():
                keys[f"{label} {kind}"] = key
        self.assertIn("recovered first", keys)
        keys["recovery secret"] = bytes.fromhex(secret)

        needles = {"password": PASSWORD.encode(), "duress password": DURESS.encode(),
                   "new password": NEW_PASSWORD.encode(), **{f"item {k}": v.encode() for k, v in SECRETS.items()},
                   **{f"card {i + 1}": card.encode() for i, card in enumerate(cards)}, **keys}
        # Bytes that also occur by chance would make the search meaningless.
        self.assertTrue(all(len(n) >= 16 for n in needles.values()))

        pid = self.shell.proc.pid
        if sanitizer_built(pid):
            # The steps above still ran against it (that is what a race detector build is after), but
            # its shadow memory spans terabytes of mappings no search can read through.
            self.skipTest("the shell is built with a sanitizer: the memory search needs the regular build")
        open_now = scan(pid, needles)
        self.assertIn("recovered first", open_now, "the search does not find the open vault's key")

        self.shell.ok("lock_vault")
        self.shell.control("POST", "clipboard", {"text": "something else"})
        self.assertEqual(sorted(scan(pid, needles)), [])


if __name__ == "__main__":
    unittest.main()
