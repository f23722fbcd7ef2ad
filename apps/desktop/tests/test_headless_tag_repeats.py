#!/usr/bin/env python3
"""Tags are kept once each on every road into the vault: the page's create and update commands, an
upsert over the control socket (python3-msgpack speaks its frames) and an import of a KeePass database
written by pykeepass whose entry is tagged "a;a;b". The list answers with the first of each repeat."""

import os
import subprocess
import tempfile
import unittest

from pykeepass import create_database

from ctl_client import UNIT, ControlClient, payload
from headless_client import ShellCase

PASSWORD = "correct horse battery staple"
DB_PASSWORD = "kdbx source"


class RepeatedTags(ShellCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.mkdtemp(prefix="zt", dir="/tmp")
        env = dict(os.environ, XDG_RUNTIME_DIR=cls.run_dir)
        cls.start_shell("--sockets", env=env)
        cls.ctl_path = os.path.join(cls.run_dir, "zorv", "ctl.sock")
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["rm", "-rf", cls.run_dir], check=False)

    def tags_of(self, title):
        found = [i["tags"] for i in self.shell.ok("list_items") if i["title"] == title]
        self.assertEqual(len(found), 1, title)
        return found[0]

    def test_create_and_update(self):
        draft = {"kind": "note", "title": "Made twice", "tags": ["x", "x", "y", "X", "x"],
                 "fields": [{"kind": "text", "name": "body", "value": "b"}]}
        made = self.shell.ok("create_item", {"draft": draft})
        self.assertEqual(self.tags_of("Made twice"), ["x", "y", "X"])
        self.shell.ok("update_item", {"id": made["id"], "draft": dict(draft, tags=["z", "y", "z"])})
        self.assertEqual(self.tags_of("Made twice"), ["z", "y"])

    def test_control_socket_upsert(self):
        client = ControlClient(self.ctl_path)
        self.addCleanup(client.close)
        draft = {"kind": "note", "title": "Upserted", "tags": ["x", "x"],
                 "fields": [{"kind": "text", "name": "body", "value": "b"}]}
        self.assertEqual(client.call({"op": "upsert", "item": draft}), UNIT)
        self.assertEqual(self.tags_of("Upserted"), ["x"])
        listed = payload(client.call({"op": "item_meta", "query": "upserted"}))["items"]
        self.assertEqual([i["tags"] for i in listed], [["x"]])

    def test_keepass_import(self):
        db = os.path.join(self.dir, "tags.kdbx")
        kp = create_database(db, password=DB_PASSWORD)
        kp.add_entry(kp.root_group, "Tagged twice", "kim", "pw", tags=["a", "a", "b"])
        kp.save()
        self.shell.control("POST", "open-panel", {"answers": [db]})
        preview = self.shell.ok("parse_import_preview", {"format": "keepass", "password": DB_PASSWORD,
                                                         "withKeyfile": False, "reuseFile": False})
        report = self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                   "resolution": {"duplicates": "skip"}})
        self.assertEqual(report["added"], 1)
        self.assertEqual(self.tags_of("Tagged twice"), ["a", "b"])


if __name__ == "__main__":
    unittest.main()
