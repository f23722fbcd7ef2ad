#!/usr/bin/env python3
"""cmake/EmbedAssets.cmake against directories a page build can produce: any file names (spaces, quotes,
brackets, dollars, non-ASCII, nested folders), empty and binary files, and no directory at all; names
holding ";" or a backslash, which CMake cannot list, are refused clearly. The generated source is
compiled with a small reader and its table compared with the files themselves."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SCRIPT = os.path.join(ROOT, "cmake", "EmbedAssets.cmake")
SRC = os.path.join(ROOT, "apps", "desktop", "src")

READER = r"""
#include <cstdio>
#include "assets/embedded.hpp"
NAMESPACE_DECLARATIONS
int main() {
    std::printf("%zu\n", file_count);
    for (std::size_t i = 0; i < file_count; ++i) {
        for (std::size_t j = 0; j < files[i].path_size; ++j) std::printf("%02x", files[i].path[j]);
        std::printf(" ");
        for (std::size_t j = 0; j < files[i].size; ++j) std::printf("%02x", files[i].data[j]);
        std::printf("\n");
    }
}
"""


class EmbedAssets(unittest.TestCase):
    def embed(self, dist, namespace=None):
        """Runs the script on `dist` (with a table namespace of its own when given); returns the generated
        text and the table the compiled reader prints."""
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "embedded_assets.cpp")
            options = [f"-DNAMESPACE={namespace}"] if namespace else []
            subprocess.run(["cmake", f"-DDIST_DIR={dist}", f"-DOUTPUT={out}", *options, "-P", SCRIPT],
                           check=True, cwd=work, capture_output=True)
            reader = os.path.join(work, "reader.cpp")
            if namespace:
                declarations = (f"namespace {namespace} {{ extern const zorv_app::assets::embedded::File files[]; "
                                f"extern const std::size_t file_count; }}\nusing namespace {namespace};")
            else:
                declarations = "using namespace zorv_app::assets::embedded;"
            with open(reader, "w") as f:
                f.write(READER.replace("NAMESPACE_DECLARATIONS", declarations))
            exe = os.path.join(work, "reader")
            subprocess.run(["g++", "-std=c++23", "-Wall", "-Werror", "-I", SRC, reader, out, "-o", exe],
                           check=True, capture_output=True)
            lines = subprocess.run([exe], check=True, capture_output=True, text=True).stdout.splitlines()
            with open(out) as f:
                text = f.read()
        count = int(lines[0])
        table = {}
        for line in lines[1:]:
            path_hex, _, data_hex = line.partition(" ")
            table[bytes.fromhex(path_hex).decode()] = bytes.fromhex(data_hex)
        self.assertEqual(count, len(table))
        return text, table

    def test_every_file_whatever_its_name(self):
        files = {
            "index.html": b"<!doctype html><div id=app></div>\n",
            "assets/index-Ab_9.js": b"console.log(\"\\\\\");\n" * 100,
            "assets/we\"ird name.css": b"body{}",
            "[br] $x {y} #c ${z}.js": b"1",
            "assets/d\u00e9j\u00e0 vu \u2713.json": "{\"a\":\"\u00e9\"}".encode(),
            "deep/er/empty.txt": b"",
            "bytes.bin": bytes(range(256)),
        }
        with tempfile.TemporaryDirectory() as dist:
            for rel, data in files.items():
                path = os.path.join(dist, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            _, table = self.embed(dist)
            # A second table of the same records in a namespace of its own (the icons beside the page).
            _, other = self.embed(dist, namespace="zorv_app::shell::app_icon::embedded")
        self.assertEqual(table, {"/" + rel: data for rel, data in files.items()})
        self.assertEqual(other, table)

    def test_names_cmake_cannot_list_are_refused(self):
        for name in ("a;b.js", "back\\slash.js"):
            with self.subTest(name=name), tempfile.TemporaryDirectory() as dist, \
                    tempfile.TemporaryDirectory() as work:
                with open(os.path.join(dist, name), "wb") as f:
                    f.write(b"x")
                out = os.path.join(work, "embedded_assets.cpp")
                run = subprocess.run(["cmake", f"-DDIST_DIR={dist}", f"-DOUTPUT={out}", "-P", SCRIPT],
                                     cwd=work, capture_output=True, text=True)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("file name there holds", run.stderr)
                self.assertFalse(os.path.exists(out))

    def test_missing_or_empty_directory_embeds_nothing(self):
        with tempfile.TemporaryDirectory() as parent:
            empty = os.path.join(parent, "dist")
            os.mkdir(empty)
            for dist in (os.path.join(parent, "absent"), empty):
                with self.subTest(dist=os.path.basename(dist)):
                    _, table = self.embed(dist)
                    self.assertEqual(table, {})


if __name__ == "__main__":
    unittest.main()
