#!/usr/bin/env python3
"""A lock at a random moment of a Bitwarden or 1PUX preview, end to end through zorv-headless: for each
shape of file, each aimed at one loop of the JSON readers (a folder's or vault's name given to every
item, one item naming a collection or a tag millions of times, an item of millions of distinct tags
or custom fields, brackets nested millions deep, millions of empty objects, millions of small
items; a 1PUX document deflated into an archive of a few hundred kilobytes), the preview answers
within a second of the lock and the shell's processor time stops growing, wherever the work was. A
reader that parsed the whole document before asking went on for seconds after it."""

import io
import json
import os
import unittest
import zipfile

from import_lock_anytime import LockAnytimeCase

# About the largest file a preview takes (64 MiB): long enough that the lock lands inside the work.
SIZE = 56 << 20


def repeated(unit, size=SIZE, sep=","):
    """`unit` repeated, joined by `sep`, to about `size` bytes."""
    return sep.join([unit] * (size // (len(unit) + len(sep))))


def numbered(unit, size=SIZE):
    """`unit` with its number for `{n}`, comma-separated, to about `size` bytes."""
    parts, total, n = [], 0, 0
    while total < size:
        part = unit.replace("{n}", str(n))
        parts.append(part)
        total += len(part) + 1
        n += 1
    return ",".join(parts)


class HeadlessJsonImportLockAnytime(LockAnytimeCase):
    def bitwarden(self, name, text, refusals=("too_large_for_vault",), latest=2.0):
        path = os.path.join(self.dir, name.replace(" ", "-") + ".json")
        with open(path, "w") as f:
            f.write(text)
        return self.lock_during_preview(name, path, "bitwarden", refusals=refusals, latest=latest)

    def onepux(self, name, document, refusals=("too_large_for_vault",), latest=2.0):
        path = os.path.join(self.dir, name.replace(" ", "-") + ".1pux")
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("export.data", document)
        with open(path, "wb") as f:
            f.write(buffer.getvalue())
        return self.lock_during_preview(name, path, "one_password", refusals=refusals, latest=latest)

    @staticmethod
    def bitwarden_login(beside):
        return '{"items":[{"type":1,"name":"n","login":{"username":"u"}' + beside + "}]}"

    @staticmethod
    def in_vault(items, name="V"):
        return '{"accounts":[{"vaults":[{"attrs":{"name":' + json.dumps(name) + '},"items":[' + items + "]}]}]}"

    @staticmethod
    def login_item(beside):
        return '{"categoryUuid":"001","overview":{"title":"t"' + beside + '},"details":{"loginFields":[]}}'

    def test_bitwarden_a_folder_name_given_to_every_item(self):
        self.bitwarden("bitwarden long folder name", '{"folders":[{"id":"f","name":"' + "n" * (SIZE // 4) +
                       '"}],"items":[' + repeated('{"type":2,"name":"n","folderId":"f"}', SIZE // 2) + "]}")

    def test_bitwarden_one_item_naming_one_collection_again_and_again(self):
        self.bitwarden("bitwarden one collection",
                       '{"collections":[{"id":"c","name":"C"}],"items":[{"type":2,"name":"n","collectionIds":[' +
                       repeated('"c"') + "]}]}")

    def test_bitwarden_an_item_of_millions_of_custom_fields(self):
        self.bitwarden("bitwarden many fields", self.bitwarden_login(',"fields":[' + numbered('{"name":"f{n}","value":"v"}') + "]"))

    def test_bitwarden_brackets_nested_deep(self):
        self.bitwarden("bitwarden deep brackets", self.bitwarden_login(',"x":' + "[" * (SIZE // 2) + "]" * (SIZE // 2)))

    def test_bitwarden_millions_of_small_items(self):
        self.bitwarden("bitwarden small items", '{"items":[' + repeated('{"type":2,"name":"n"}') + "]}")

    # A number of millions of digits is refused at once now (longer than any export writes); its digits
    # were held and converted in one call that no stop reached, for more than a second. The lock comes
    # early, while the number is read or converted.
    NUMBER = ',"x":0.' + "1234567890" * (SIZE // 10)

    def test_bitwarden_a_number_of_millions_of_digits(self):
        self.bitwarden("bitwarden long number", self.bitwarden_login(self.NUMBER), refusals=("not_this_format",),
                       latest=0.5)

    def test_onepux_a_number_of_millions_of_digits(self):
        self.onepux("1pux long number", self.in_vault(self.login_item(self.NUMBER)), refusals=("damaged",), latest=0.5)

    def test_onepux_a_vault_name_given_to_every_item(self):
        self.onepux("1pux long vault name",
                    self.in_vault(repeated('{"categoryUuid":"003","overview":{"title":"n"}}', SIZE // 2),
                               name="n" * (SIZE // 4)))

    def test_onepux_an_item_of_one_tag_again_and_again(self):
        self.onepux("1pux one tag", self.in_vault(self.login_item(',"tags":[' + repeated('"t"') + "]")))

    def test_onepux_an_item_of_millions_of_distinct_tags(self):
        self.onepux("1pux distinct tags", self.in_vault(self.login_item(',"tags":[' + numbered('"t{n}"') + "]")))

    def test_onepux_millions_of_empty_objects_and_deep_brackets(self):
        self.onepux("1pux empty objects and brackets",
                    self.in_vault(self.login_item(',"x":[' + repeated("{}", SIZE // 2) + "]," + '"y":' +
                                         "[" * (SIZE // 4) + "]" * (SIZE // 4))))

    def test_onepux_millions_of_small_items(self):
        self.onepux("1pux small items", self.in_vault(repeated('{"categoryUuid":"003","overview":{"title":"n"}}')))


if __name__ == "__main__":
    unittest.main()
