#!/usr/bin/env python3
"""After lock, no secret is left anywhere in the headless shell's memory. A vault with distinctive
secrets is created, its items are revealed and copied, its recovery cards are used, and then every
readable mapping of the process is read through /proc/PID/mem and searched for the passwords, the item
secrets, the card texts and the 32-byte keys. The keys are computed independently, from the vault file
with python3-argon2, PyNaCl and python3-msgpack and from the cards with the core's card tool. The same
search while the vault is open must find them, or the search itself would be broken.

A second process that only opens a vault another one made (its first key derivation then binds the
libraries' functions, whose loader saves registers on the stack) goes through open, recovery, a password
change, a named vault and an unlock over the control socket, and after each lock holds none of the keys
met so far."""

import os
import struct
import subprocess
import tempfile
import unittest

import msgpack
from argon2.low_level import Type, hash_secret_raw

from ctl_client import ControlClient
from headless_client import BUILD_DIR, Headless
from memory_scan import sanitizer_built, scan
from vault_reader import HEADER, REGIONS, SLOT
from vault_reader import opens as opened

CARDS_TOOL = os.path.join(BUILD_DIR, "libs", "zorv-core", "zorv_recovery_cards_tool")

PASSWORD = "Quokka-Marmalade-Zeppelin-4471"
DURESS = "Wombat-Harpsichord-Lantern-9032"
NEW_PASSWORD = "Narwhal-Trebuchet-Sarsaparilla-5518"
THIRD_PASSWORD = "Capybara-Theremin-Mangosteen-7365"
SECRETS = {"login": "Ocelot-Sextant-Quince-6620", "token": "Axolotl-Bagpipe-Tundra-3187",
           "note": "Pangolin-Ziggurat-Kumquat-2904"}


def slot_keys(image, credential):
    """The password-derived key and, when a slot opens with it, the keys that slot seals, and the keys
    of the named vaults its region's payload wraps."""
    header = image[:HEADER]
    _magic, _version, _flags, mem, passes, lanes, salt, bucket = struct.unpack_from("<8sHHIII16sQ", header)
    kek = hash_secret_raw(credential, salt, time_cost=passes, memory_cost=mem, parallelism=lanes, hash_len=32,
                          type=Type.ID, version=19)
    keys = {"kek": kek}
    for i in range(4):
        slot = image[HEADER + SLOT * i: HEADER + SLOT * (i + 1)]
        plain = opened(kek, slot[:24], header + bytes([i]), slot[24:])
        if plain is None:
            continue
        keys["first"] = plain[:32]
        if plain[69] == 1:
            keys["second"] = plain[36:68]
        for name, key in named_vault_keys(image, bucket, plain[32], plain[:32]).items():
            keys[f"vault {name}"] = key
    return keys


def named_vault_keys(image, bucket, index, region_key):
    """The inner keys of the named vaults whose wraps the payload of region `index` holds."""
    header = image[:HEADER]
    region = image[REGIONS + bucket * index: REGIONS + bucket * (index + 1)]
    body = opened(region_key, region[16:40], header + bytes([index]) + region[:16], region[40:])
    if body is None:
        return {}
    (length,) = struct.unpack_from("<I", body)
    payload = msgpack.unpackb(body[4:4 + length], raw=False)
    keys = {}
    for entry in payload.get("vaults") or []:
        wrapped = bytes(entry.get("wrapped_dek") or b"")
        if len(wrapped) != 72:
            continue
        inner = opened(region_key, wrapped[:24], b"zorv.dek.v1" + bytes.fromhex(entry["id"]), wrapped[24:])
        if inner is not None:
            keys[entry["name"]] = inner
    return keys


def combine(cards):
    """The recovery secret of the cards, from the core's card tool."""
    secret = subprocess.run([CARDS_TOOL, "combine"], input="\n".join(cards) + "\n", capture_output=True,
                            text=True, timeout=30, check=True).stdout.strip()
    if len(secret) != 64:
        raise AssertionError(f"the card tool gave {secret!r}")
    return bytes.fromhex(secret)


def card_texts(created):
    return [" ".join(card["words"] + [card["checksum_word"]]) for card in created["shares"]]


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
        cards = card_texts(created)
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

        secret = combine(cards[:2])
        keys = {}
        for label, image, credential in (("created", first_image, PASSWORD.encode()),
                                         ("created duress", first_image, DURESS.encode()),
                                         ("created recovery", first_image, secret),
                                         ("recovered", last_image, NEW_PASSWORD.encode())):
            for kind, key in slot_keys(image, credential).items():
                keys[f"{label} {kind}"] = key
        self.assertIn("recovered first", keys)
        keys["recovery secret"] = secret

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


class KeysAfterLockInAProcessThatOnlyOpens(unittest.TestCase):
    """The vault is made by one shell; a fresh one opens it, so that its first key derivation, unlock and
    seals run before anything else in that process has called the libraries they use."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault.zorv")
        maker = Headless("--vault", self.vault, "--floor-kdf")
        try:
            created = maker.ok("create_vault", {"password": PASSWORD, "duressPassword": DURESS, "k": 2, "n": 3})
            draft = {"kind": "login", "title": "Item", "tags": [], "fields": [
                {"kind": "secret", "name": "password", "value": SECRETS["login"]}]}
            maker.ok("create_item", {"draft": draft})
            maker.ok("add_named_vault", {"name": "side", "listed": True})
        finally:
            maker.stop()
        self.cards = card_texts(created)
        runtime_dir = os.path.join(self.tmp.name, "runtime")
        os.mkdir(runtime_dir, 0o700)
        self.ctl_path = os.path.join(runtime_dir, "zorv", "ctl.sock")
        self.shell = Headless("--vault", self.vault, "--floor-kdf", "--sockets",
                              env=dict(os.environ, XDG_RUNTIME_DIR=runtime_dir))
        self.keys = {}

    def tearDown(self):
        self.shell.stop()
        self.tmp.cleanup()

    def learn(self, label, credential):
        """Adds the keys the vault file now holds for `credential`; gives the key of its first region."""
        with open(self.vault, "rb") as f:
            image = f.read()
        found = slot_keys(image, credential)
        self.assertIn("first", found, f"{label}: no slot opens")
        for kind, key in found.items():
            self.keys[f"{label} {kind}"] = key
        return found

    def lock_and_scan(self, step, open_key, lock=None):
        pid = self.shell.proc.pid
        # While open the search must find the region key, or finding nothing after lock means nothing.
        self.assertIn(open_key, scan(pid, self.keys), f"{step}: the search misses the open vault's key")
        if lock is None:
            self.shell.ok("lock_vault")
        else:
            lock()
        self.assertEqual(sorted(scan(pid, self.keys)), [], f"after the lock that followed {step}")

    def test_no_key_survives_a_lock_whatever_ran_first(self):
        if sanitizer_built(self.shell.proc.pid):
            self.skipTest("the shell is built with a sanitizer: the memory search needs the regular build")
        self.assertTrue(all(len(k) == 32 for k in self.learn("password", PASSWORD.encode()).values()))
        self.learn("duress", DURESS.encode())
        self.assertIn("password vault side", self.keys)
        secret = combine(self.cards[:2])
        self.learn("recovery", secret)
        self.keys["recovery secret"] = secret

        self.shell.ok("open_vault", {"password": PASSWORD})
        self.lock_and_scan("the first open", "password first")

        self.shell.ok("recover_vault", {"shares": self.cards[:2], "newPassword": NEW_PASSWORD})
        self.learn("recovered", NEW_PASSWORD.encode())
        self.lock_and_scan("recovery", "recovered first")

        self.shell.ok("open_vault", {"password": NEW_PASSWORD})
        self.shell.ok("change_password", {"oldPassword": NEW_PASSWORD, "newPassword": THIRD_PASSWORD})
        self.learn("changed", THIRD_PASSWORD.encode())
        self.lock_and_scan("the password change", "changed first")

        self.shell.ok("open_vault", {"password": THIRD_PASSWORD})
        self.assertEqual(self.shell.ok("select_named_vault", {"name": "side"})["name"], "side")
        self.lock_and_scan("the named vault", "changed vault side")

        # The control socket's requests run on a thread of their own for each connection.
        ctl = ControlClient(self.ctl_path)
        try:
            self.assertEqual(ctl.call({"op": "unlock", "password": THIRD_PASSWORD})["result"], "ok")
            self.lock_and_scan("an unlock over the control socket", "changed first",
                               lock=lambda: self.assertEqual(ctl.call({"op": "lock"})["result"], "ok"))
        finally:
            ctl.sock.close()


if __name__ == "__main__":
    unittest.main()
