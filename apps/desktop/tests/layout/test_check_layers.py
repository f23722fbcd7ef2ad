"""The layering check itself: on small fixture trees it passes a one-way tree and fails each kind of
fault (an upward include however it is spelled, two folders that include each other, a folder the
order leaves out, a boundary that reaches the whole state directly or through headers), naming the
offending line; the order comes from the one line of the architecture document."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[4]
SCRIPT = REPO / "scripts" / "check-layers.py"

DOC = "# Layout\n\nSome text.\n\nLayers, bottom up: base, items, state, proxy, shell.\n"


def plant(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def one_way():
    return {
        "base/error.hpp": "#pragma once\n#include <string>\n",
        "items/build.hpp": '#pragma once\n#include "base/error.hpp"\n#include "zorv/core/x.hpp"\n',
        "items/build.cpp": '#include "items/build.hpp"\n',
        "state/app.hpp": '#pragma once\n#include "items/build.hpp"\n',
        "state/app.cpp": '#include "items/build.hpp"\n#include "base/error.hpp"\n',
        "state/proxy.hpp": '#pragma once\n#include <string>\n#include "base/error.hpp"\n',
        "shell/main.cpp": '#include "state/app.hpp"\n#include "support/helper.hpp"\n',
        "shell/probes/main_probe.cpp": '#include "items/build.hpp"\n',
    }


class CheckLayers(unittest.TestCase):
    def run_check(self, files, doc=DOC, extra=()):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp) / "src"
            plant(root, files)
            doc_path = pathlib.Path(tmp) / "ARCHITECTURE.md"
            doc_path.write_text(doc, encoding="utf-8")
            return subprocess.run(
                [sys.executable, str(SCRIPT), "--check", "--root", str(root), "--order-from", str(doc_path),
                 *extra],
                capture_output=True, text=True, timeout=60)

    def test_a_one_way_tree_passes(self):
        done = self.run_check(one_way())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("one-way", done.stdout)

    def test_each_fault_fails_and_is_named(self):
        cases = [
            ("upward include", {"items/derived.cpp": '#include "state/app.hpp"\n'},
             ['upward items -> state: items/derived.cpp:1 includes "state/app.hpp"']),
            ("upward include from the bottom, indented and in a header",
             {"base/events.hpp": '#pragma once\n\n  #  include "shell/main.hpp"\n'},
             ['upward base -> shell: base/events.hpp:3 includes "shell/main.hpp"']),
            ("a pair that includes each other", {"base/dto.hpp": '#include "items/build.hpp"\n'},
             ["base <-> items", "upward base -> items"]),
            ("a folder the order leaves out", {"tray/icon.cpp": '#include "base/error.hpp"\n'},
             ["folder tray/ is not in the layer order"]),
            ("a boundary that takes the whole state",
             {"proxy/server.cpp": '#include "state/proxy.hpp"\n#include "state/app.hpp"\n'},
             ['whole state in proxy/: proxy/server.cpp:2 includes "state/app.hpp"']),
            # The root of the tree is a public include path: brackets reach the same file.
            ("upward include in brackets", {"items/derived.cpp": "#include <state/app.hpp>\n"},
             ["upward items -> state: items/derived.cpp:1 includes <state/app.hpp>"]),
            ("upward include by a relative path", {"items/derived.cpp": '#include "../state/app.hpp"\n'},
             ['upward items -> state: items/derived.cpp:1 includes "../state/app.hpp"']),
            ("a boundary that takes the whole state through a header of the state",
             {"state/proxy.hpp": '#pragma once\n#include "state/app.hpp"\n',
              "proxy/server.cpp": '#include "base/error.hpp"\n#include "state/proxy.hpp"\n'},
             ['whole state in proxy/: proxy/server.cpp:2 includes "state/proxy.hpp", which includes state/app.hpp']),
            ("a boundary that takes the whole state two headers away, by a relative path",
             {"state/grants.hpp": '#pragma once\n#include "app.hpp"\n',
              "state/proxy.hpp": '#pragma once\n#include <state/grants.hpp>\n',
              "proxy/tunnel.cpp": '#include "../state/proxy.hpp"\n'},
             ['whole state in proxy/: proxy/tunnel.cpp:1 includes "../state/proxy.hpp", which includes '
              "state/grants.hpp, which includes state/app.hpp"]),
        ]
        for name, planted, said in cases:
            with self.subTest(name):
                files = one_way()
                files.update(planted)
                done = self.run_check(files)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                for text in said:
                    self.assertIn(text, done.stdout)

    def test_includes_that_are_not_folders_of_the_tree_are_not_edges(self):
        files = one_way()
        files["base/json.hpp"] = ('#include <nlohmann/json.hpp>\n#include "zorv/core/hex.hpp"\n'
                                  '#include "error.hpp"\n#include "support/x.hpp"\n'
                                  '#include "../../outside/state/app.hpp"\n')
        # Headers of the state that include each other do not keep the boundary check going round.
        files["state/a.hpp"] = '#pragma once\n#include "state/b.hpp"\n'
        files["state/b.hpp"] = '#pragma once\n#include "a.hpp"\n'
        files["proxy/server.cpp"] = '#include "state/a.hpp"\n#include <state/proxy.hpp>\n'
        done = self.run_check(files)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_order_is_read_from_exactly_one_line(self):
        for doc in ("# Layout\n\nno order here\n", DOC + "\nLayers, bottom up: shell, base.\n"):
            with self.subTest(doc=doc):
                done = self.run_check(one_way(), doc=doc)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("expected one line", done.stdout + done.stderr)

    def test_the_order_decides_what_is_upward(self):
        # The same tree against a reversed order: every cross-folder include is now upward.
        done = self.run_check(one_way(), doc="Layers, bottom up: shell, state, items, base.\n")
        self.assertEqual(done.returncode, 1)
        self.assertIn('upward items -> base: items/build.hpp:2 includes "base/error.hpp"', done.stdout)


if __name__ == "__main__":
    unittest.main()
