#!/usr/bin/env python3
"""Failures keep their cause for the log and nothing else: through zorv-headless, a file that cannot be
read for an import, an export into a folder that does not exist and a grant-log export in an unknown
format answer the same bytes as ever, and the program's standard error names what failed (the file
name, the system's text) in one line per answer. The password typed for the import never appears."""

import os
import tempfile
import unittest

from headless_client import Headless, EventStream

PASSWORD = "correct horse battery staple"
TYPED = "typed-password-must-not-be-logged"


class ErrorReasons(unittest.TestCase):
    def test_answers_are_unchanged_and_the_log_names_the_cause(self):
        with tempfile.TemporaryDirectory() as d:
            shell = Headless("--vault", os.path.join(d, "vault.zorv"), "--floor-kdf")
            stream = EventStream(shell.port, shell.token)
            try:
                shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
                cases = [
                    # (what the test does, the answer the page gets, the line the log must hold)
                    (lambda: self.preview(shell, os.path.join(d, "missing.csv"), "chrome"),
                     (False, {"code": "storage", "reason": "file_unreadable"}),
                     'zorv: parse_import_preview answered "storage": open missing.csv: No such file or directory'),
                    (lambda: self.preview(shell, d + "/folder.kdbx", "keepass", password=TYPED, mkdir=True),
                     (False, {"code": "storage", "reason": "file_unreadable"}),
                     'zorv: parse_import_preview answered "storage": folder.kdbx is not a regular file'),
                    (lambda: self.export(shell, os.path.join(d, "no-such-folder", "copy.zorv")),
                     (False, "storage"),
                     'zorv: export_vault answered "storage": write copy.zorv: No such file or directory'),
                    (lambda: shell.invoke("export_grant_log", {"format": "xml", "includeHandles": False}),
                     (False, "kind_mismatch"),
                     'zorv: export_grant_log answered "kind_mismatch": grant log format neither csv nor json'),
                ]
                for run, answer, _ in cases:
                    self.assertEqual(run(), answer)
            finally:
                stream.close()
                status = shell.stop()
            log = "\n".join(shell.log_lines)
            self.assertEqual(status, 0, log)
            for _, _, line in cases:
                self.assertEqual(shell.log_lines.count(line), 1, log)
            self.assertNotIn(TYPED, log)
            self.assertNotIn(PASSWORD, log)

    @staticmethod
    def preview(shell, path, fmt, password=None, mkdir=False):
        if mkdir:
            os.mkdir(path)
        shell.control("POST", "open-panel", {"answers": [path]})
        return shell.invoke("parse_import_preview",
                            {"format": fmt, "password": password, "withKeyfile": False, "reuseFile": False})

    @staticmethod
    def export(shell, dest):
        shell.control("POST", "save-panel", {"answers": [dest]})
        return shell.invoke("export_vault")


if __name__ == "__main__":
    unittest.main()
