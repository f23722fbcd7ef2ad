#!/usr/bin/env python3
"""The folders of apps/desktop/src and the includes between them.

Every `#include "folder/..."` line whose first part names a folder of the source tree is an edge from
the including file's folder to that folder. The script prints the folder graph, the pairs of folders
that include each other, and, against the layer order, every include from a lower layer into a
higher one. With --check it prints only the faults and exits 1 when there is one: an upward include,
a pair that includes each other, a folder the order does not list, or a boundary folder (the commands,
the control socket, the proxy) that includes the whole state instead of the interface it uses.

The layer order is the one list in docs/ARCHITECTURE.md: the line of the form
`Layers, bottom up: base, items, ...` (--order-from names another file, --order gives it inline).
"""

import argparse
import collections
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
# The boundaries ask the state for one concern each; the whole `ZorvApp` is the composition root's.
WHOLE_STATE = "state/app.hpp"
NARROW_FOLDERS = ("commands", "ipc", "proxy")
ORDER_LINE = re.compile(r"^Layers, bottom up:\s*(.+?)\.?\s*$", re.MULTILINE)


def folders_of(root):
    return sorted(p.name for p in root.iterdir() if p.is_dir())


def includes_of(root):
    """(from folder, to folder, file, line, text) for every include of another folder of root."""
    folders = set(folders_of(root))
    edges = []
    for path in sorted(root.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        rel = path.relative_to(root)
        if len(rel.parts) < 2:
            continue
        source = rel.parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1).split("/")[0]
            if "/" not in match.group(1) or target not in folders or target == source:
                continue
            line = text.count("\n", 0, match.start()) + 1
            edges.append((source, target, rel.as_posix(), line, match.group(1)))
    return edges


def read_order(doc):
    text = pathlib.Path(doc).read_text(encoding="utf-8")
    found = ORDER_LINE.findall(text)
    if len(found) != 1:
        raise SystemExit(f"{doc}: expected one line 'Layers, bottom up: a, b, ...', found {len(found)}")
    return [name.strip().strip("`") for name in found[0].split(",") if name.strip()]


def analyse(root, order):
    edges = includes_of(root)
    graph = collections.defaultdict(collections.Counter)
    for source, target, *_ in edges:
        graph[source][target] += 1
    pairs = sorted({tuple(sorted((a, b))) for a in graph for b in graph[a] if a in graph.get(b, {})})
    rank = {name: i for i, name in enumerate(order)} if order else None
    unlisted = [f for f in folders_of(root) if rank is not None and f not in rank]
    upward = []
    if rank is not None:
        upward = [e for e in edges if e[0] in rank and e[1] in rank and rank[e[1]] > rank[e[0]]]
    whole = [e for e in edges if e[0] in NARROW_FOLDERS and e[4] == WHOLE_STATE]
    return graph, pairs, upward, unlisted, whole


def main(argv):
    repo = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=repo / "apps/desktop/src", type=pathlib.Path,
                        help="the source tree whose top folders are the layers")
    parser.add_argument("--order-from", default=repo / "docs/ARCHITECTURE.md", type=pathlib.Path,
                        help="the file holding the line 'Layers, bottom up: ...'")
    parser.add_argument("--order", help="the order inline, bottom up, comma-separated")
    parser.add_argument("--no-order", action="store_true", help="print the graph without an order")
    parser.add_argument("--check", action="store_true", help="print only faults; exit 1 if any")
    args = parser.parse_args(argv)

    if args.no_order:
        order = None
    elif args.order:
        order = [name.strip() for name in args.order.split(",") if name.strip()]
    else:
        order = read_order(args.order_from)
    graph, pairs, upward, unlisted, whole = analyse(args.root, order)

    if not args.check:
        print("Folder graph (folder -> folders it includes, with the number of include lines):")
        for source in sorted(graph):
            targets = ", ".join(f"{t} ({n})" for t, n in sorted(graph[source].items()))
            print(f"  {source} -> {targets}")
        print(f"Pairs that include each other: {len(pairs)}")
    for a, b in pairs:
        print(f"  {a} <-> {b}")
    if order is not None:
        if not args.check:
            print("Order, bottom up: " + ", ".join(order))
            print(f"Includes from a lower layer into a higher one: {len(upward)}")
        for source, target, file, line, text in upward:
            print(f"  upward {source} -> {target}: {file}:{line} includes \"{text}\"")
        for folder in unlisted:
            print(f"  folder {folder}/ is not in the layer order")
    for source, _, file, line, text in whole:
        print(f"  whole state in {source}/: {file}:{line} includes \"{text}\"; take the concern's interface")
    faults = len(pairs) + len(upward) + len(unlisted) + len(whole)
    if args.check:
        print(f"layers: {faults} fault(s)" if faults else "layers: one-way, every folder in the order")
    return 1 if args.check and faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
