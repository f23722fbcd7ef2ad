#!/usr/bin/env python3
"""A vault made by create_vault grows to hold what people bring: a 10,000-row browser CSV and a
10,000-entry KeePass database (written by keepassxc-cli from a KeePass XML export) import end to end
through zorv-headless. The file moves out of its first size into the one that holds them, keeps its
salt and costs, and opens by every credential: the independent reader (vault_reader.py) finds every
title by the password and the empty decoy by the duress password, and the recovery cards recover it."""

import base64
import csv
import io
import json
import os
import struct
import subprocess
import sys
import unittest
import uuid
from xml.sax.saxutils import escape

from headless_client import ShellCase

PASSWORD = "correct horse battery staple"
DURESS = "a duress password for the decoy"
NEW_PASSWORD = "recovered with the cards, long enough"
DB_PASSWORD = "keepass & <password>"
HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 10_000


def keepass_xml(count):
    """A KeePass XML export of `count` entries in the root group."""
    def entry(i):
        fields = (("Title", f"kdbx {i:05d}"), ("UserName", f"kim{i}"), ("Password", f"kdbx-pw-{i}"),
                  ("URL", f"https://k{i}.example"))
        strings = "".join(f"<String><Key>{k}</Key><Value>{escape(v)}</Value></String>" for k, v in fields)
        return f"<Entry><UUID>{base64.b64encode(uuid.UUID(int=i + 1).bytes).decode()}</UUID>{strings}</Entry>"
    root = base64.b64encode(uuid.UUID(int=1 << 100).bytes).decode()
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><KeePassFile><Meta><DatabaseName>big'
            f'</DatabaseName></Meta><Root><Group><UUID>{root}</UUID><Name>Root</Name>'
            + "".join(entry(i) for i in range(count)) + "</Group></Root></KeePassFile>")


class VaultGrowth(ShellCase):
    """One vault; the steps run in order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.start_shell()
        cls.cards = cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": DURESS, "k": 2, "n": 3})
        with open(cls.vault, "rb") as f:
            cls.created = f.read()

    def header(self):
        with open(self.vault, "rb") as f:
            head = f.read(96)
        return head, struct.unpack_from("<Q", head, 40)[0]

    def read(self, password):
        secret = os.path.join(self.dir, "reader-password")
        with open(secret, "w") as f:
            f.write(password)
        out = subprocess.run([sys.executable, os.path.join(HERE, "vault_reader.py"), self.vault, secret],
                             capture_output=True, text=True, check=True).stdout
        os.remove(secret)
        return json.loads(out)

    def import_file(self, path, fmt, password=None):
        self.shell.control("POST", "open-panel", {"answers": [path]})
        preview = self.shell.ok("parse_import_preview", {"format": fmt, "password": password, "withKeyfile": False,
                                                         "reuseFile": False})
        self.assertEqual(preview["total_items"], ROWS)
        return self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                "resolution": {"duplicates": "skip"}})

    def test_1_ten_thousand_csv_rows(self):
        self.assertEqual(self.header()[1], 262_144, "a new vault starts in the smallest size")
        table = io.StringIO()
        writer = csv.writer(table)
        writer.writerow(["name", "url", "username", "password"])
        for i in range(ROWS):
            writer.writerow([f"csv {i:05d}", f"https://s{i}.example.com/login", f"user{i}@example.com", f"pw-{i}"])
        path = os.path.join(self.dir, "passwords.csv")
        with open(path, "w", newline="") as f:
            f.write(table.getvalue())
        self.assertEqual(self.import_file(path, "chrome"), {"added": ROWS, "overwritten": 0, "skipped": 0, "failed": 0, "left_out": []})

        head, bucket = self.header()
        self.assertGreater(bucket, 262_144)
        self.assertEqual(os.path.getsize(self.vault), 544 + 4 * bucket)
        self.assertEqual(head[:40] + head[48:], self.created[:40] + self.created[48:96], "the header but its size")
        with open(self.vault + ".pre-import", "rb") as f:
            self.assertEqual(f.read(), self.created, "the backup is the vault before the import")
        self.assertEqual(len(self.shell.ok("list_items")), ROWS)
        reading = self.read(PASSWORD)
        self.assertEqual(reading["opens"], "maintainer")
        self.assertEqual(reading["titles"], [f"csv {i:05d}" for i in range(ROWS)])

    def test_2_ten_thousand_keepass_entries(self):
        xml = os.path.join(self.dir, "big.xml")
        with open(xml, "w") as f:
            f.write(keepass_xml(ROWS))
        db = os.path.join(self.dir, "big.kdbx")
        subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", xml, db],
                       input=f"{DB_PASSWORD}\n{DB_PASSWORD}\n".encode(), check=True, capture_output=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        report = self.import_file(db, "keepass", DB_PASSWORD)
        self.assertEqual(report, {"added": ROWS, "overwritten": 0, "skipped": 0, "failed": 0, "left_out": []})

        bucket = self.header()[1]
        self.assertEqual(bucket, 16_777_216)
        reading = self.read(PASSWORD)
        self.assertEqual(reading["titles"], [f"csv {i:05d}" for i in range(ROWS)] + [f"kdbx {i:05d}" for i in range(ROWS)])
        item = next(i for i in self.shell.ok("list_items") if i["title"] == "kdbx 09999")
        self.assertEqual(self.shell.ok("reveal_field", {"itemId": item["id"], "field": "password"})["value"],
                         "kdbx-pw-9999")

    def test_3_the_grown_vault_opens_by_every_credential(self):
        decoy = self.read(DURESS)
        self.assertEqual((decoy["opens"], decoy["titles"]), ("single_region", []))
        self.assertEqual(self.read("not the password")["opens"], None)
        self.shell.control("POST", "lock", {"reason": "manual"})
        texts = [" ".join(card["words"] + [card["checksum_word"]]) for card in self.cards["shares"][:2]]
        self.shell.ok("recover_vault", {"shares": texts, "newPassword": NEW_PASSWORD})
        self.assertEqual(len(self.shell.ok("list_items")), 2 * ROWS)
        self.assertEqual(len(self.read(NEW_PASSWORD)["titles"]), 2 * ROWS)
        # Growth only: the file keeps its size, and saves go on there.
        self.shell.ok("create_item", {"draft": {"kind": "login", "title": "after recovery", "tags": [], "fields": []}})
        self.assertEqual(self.header()[1], 16_777_216)
        self.assertEqual(self.read(PASSWORD)["titles"][-1], "after recovery")


if __name__ == "__main__":
    unittest.main()
