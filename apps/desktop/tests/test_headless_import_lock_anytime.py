#!/usr/bin/env python3
"""A lock at a random moment of a KeePass or browser CSV preview, end to end through zorv-headless: for
each shape of file, each aimed at one loop of the reader (group levels nested deep in a gzip payload,
an entry of millions of tags, a group name given to every entry, many custom strings, history beside
a recycle bin, a header and a row of millions of columns, short rows under such a header, doubled
quotes and bookkeeping columns, millions of tiny rows), the preview answers within a second of the lock and the shell's
processor time stops growing, wherever the work was. A reader that asked whether to stop once per MiB
of text, or at line ends, went on for seconds to minutes: a step there cost the depth of the groups,
or the line was the whole file."""

import os
import unittest

import kdbx_writer
from import_lock_anytime import LockAnytimeCase

KEEPASS_PASSWORD = "Gazelle-Dulcimer-Parsnip-3310"
ENTRY = "<Entry><String><Key>Title</Key><Value>T</Value></String></Entry>"


def keepass_document(root):
    return ("<KeePassFile><Meta></Meta><Root><Group><Name>Root</Name>" + root +
            "</Group></Root></KeePassFile>").encode()


class HeadlessImportLockAnytime(LockAnytimeCase):
    def keepass(self, name, root, compress=False):
        path = os.path.join(self.dir, name.replace(" ", "-") + ".kdbx")
        kdbx_writer.write(path, KEEPASS_PASSWORD, keepass_document(root), compress=compress)
        return self.lock_during_preview(name, path, "keepass", KEEPASS_PASSWORD)

    def csv(self, name, text):
        path = os.path.join(self.dir, name.replace(" ", "-") + ".csv")
        with open(path, "w") as f:
            f.write(text)
        return self.lock_during_preview(name, path, "chrome")

    def test_keepass_groups_nested_deep_in_a_gzip_payload(self):
        # A few hundred kilobytes of gzip: every entry lies below 400,000 levels of groups.
        self.keepass("keepass deep groups", "<Group>" * 400_000 + ENTRY * 40_000 + "</Group>" * 400_000,
                     compress=True)

    def test_keepass_an_entry_of_millions_of_tags(self):
        tags = ";".join(f"t{n}" for n in range(3_000_000))
        self.keepass("keepass many tags", f"<Entry><String><Key>Title</Key><Value>T</Value></String>"
                                          f"<Tags>{tags}</Tags></Entry>")

    def test_keepass_a_group_name_given_to_every_entry(self):
        self.keepass("keepass long group name", "<Group><Name>" + "n" * 1_000_000 + "</Name>" +
                     ENTRY * 200_000 + "</Group>")

    def test_keepass_many_entries(self):
        self.keepass("keepass many entries", "".join(
            f"<Entry><String><Key>Title</Key><Value>e{n}</Value></String></Entry>" for n in range(400_000)))

    def test_keepass_an_entry_of_many_custom_strings(self):
        strings = "".join(f"<String><Key>K{n}</Key><Value>v</Value></String>" for n in range(600_000))
        self.keepass("keepass many strings", f"<Entry><String><Key>Title</Key><Value>T</Value></String>"
                                             f"{strings}</Entry>")

    def test_keepass_entries_with_history_beside_a_recycle_bin(self):
        entries = ("<Entry><String><Key>Title</Key><Value>T</Value></String><History>" + ENTRY * 2 +
                   "</History></Entry>") * 150_000
        self.keepass("keepass history and groups", "<Group><UUID>x</UUID></Group>" * 300_000 + entries)

    def test_csv_short_rows_under_a_header_of_millions_of_columns(self):
        self.csv("csv wide header", "url,username,password" + ",x" * 6_000_000 + "\n" + "u,n,p\n" * 2_000_000)

    def test_csv_doubled_quotes_and_bookkeeping_columns(self):
        self.csv("csv quotes and bookkeeping", "url,username,password" + ",guid" * 2_000_000 + "\n" +
                 "\"u\"\"\",\"n\"\"\",\"p\"\"\"" + ",1" * 2_000_000 + "\n" +
                 "\"u\"\"\",\"n\"\"\",\"p\"\"\"\n" * 1_000_000)

    def test_csv_one_line_of_millions_of_columns(self):
        self.csv("csv wide line", "url,username,password" + ",x" * 6_000_000 + "\nu,n,p" + ",v" * 6_000_000 + "\n")

    def test_csv_millions_of_tiny_rows(self):
        self.csv("csv tiny rows", "url,username,password\n" + "u,n,p\n" * 5_000_000)


if __name__ == "__main__":
    unittest.main()
