#!/usr/bin/env python3
"""The folders of apps/desktop/src and the includes between them.

Every include of a file of the source tree from a file in another of its folders is an edge between
the two folders. An include is found as the compiler finds it: `#include "x"` beside the including
file first (so "../state/app.hpp" is state/'s), then, like `#include <x>`, from the tree's root, which
is a public include path (so <state/app.hpp> and "state/app.hpp" are the same file). The script prints
the folder graph, the pairs of folders that include each other, and, against the layer order, every
include from a lower layer into a higher one. With --check it prints only the faults and exits 1 when
there is one: an upward include, a pair that includes each other, a folder the order does not list, or
a boundary folder (the commands, the control socket, the proxy) that includes the whole state instead
of the interface it uses, directly or through the headers it includes.

The layer order is the one list in docs/ARCHITECTURE.md: the line of the form
`Layers, bottom up: base, items, ...` (--order-from names another file, --order gives it inline).
"""

import argparse
import collections
import pathlib
import posixpath
import re
import sys

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*("([^"]+)"|<([^>]+)>)', re.MULTILINE)
# The boundaries ask the state for one concern each; the whole `ZorvApp` is the composition root's.
WHOLE_STATE = "state/app.hpp"
NARROW_FOLDERS = ("commands", "ipc", "proxy")
ORDER_LINE = re.compile(r"^Layers, bottom up:\s*(.+?)\.?\s*$", re.MULTILINE)


def folders_of(root):
    return sorted(p.name for p in root.iterdir() if p.is_dir())


def resolve(root, folders, including, name, quoted):
    """The path, relative to root, of the file `including` (relative to root) reaches with the include
    of `name`, or None when it is no file of the tree (a system or library header)."""
    if quoted:
        beside = posixpath.normpath(posixpath.join(posixpath.dirname(including), name))
        if not beside.startswith("../") and (root / beside).is_file():
            return beside
    # From the root, as from any include path: a file of the tree when its first part is a folder of it,
    # there or not yet (a header a fault names need not exist for the fault to count).
    rooted = posixpath.normpath(name)
    if "/" in rooted and rooted.split("/")[0] in folders:
        return rooted
    return None


def includes_of(root):
    """{file: [(line, spelled, resolved)]} for every source file of root, relative to it: each include
    as written (with its quotes or brackets) and the file of the tree it reaches, or None."""
    folders = set(folders_of(root))
    found = {}
    for path in sorted(root.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        rel = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        found[rel] = [
            (text.count("\n", 0, m.start()) + 1, m.group(1),
             resolve(root, folders, rel, m.group(2) or m.group(3), m.group(2) is not None))
            for m in INCLUDE.finditer(text)]
    return found


def edges_of(found):
    """(from folder, to folder, file, line, include as written) for every include of another folder."""
    edges = []
    for rel, includes in found.items():
        if "/" not in rel:
            continue
        source = rel.split("/")[0]
        for line, spelled, target in includes:
            if target is not None and target.split("/")[0] != source:
                edges.append((source, target.split("/")[0], rel, line, spelled))
    return edges


def reaches(found, start, wanted):
    """The chain of files from `start` to `wanted` through the includes, or None."""
    before = {start: None}
    todo = [start]
    while todo:
        current = todo.pop()
        if current == wanted:
            chain = []
            while current is not None:
                chain.append(current)
                current = before[current]
            return chain[::-1]
        for _, _, target in found.get(current, ()):
            if target is not None and target not in before:
                before[target] = current
                todo.append(target)
    return None


def whole_state_includes(found):
    """(folder, file, line, include as written, chain) for each include of a boundary folder through
    which the whole state is reached; the chain is what it passes through on the way, [] when direct.
    An include of another file of the boundaries is left to that file's own check."""
    out = []
    for rel, includes in found.items():
        source = rel.split("/")[0]
        if source not in NARROW_FOLDERS or "/" not in rel:
            continue
        for line, spelled, target in includes:
            if target is None or (target != WHOLE_STATE and target.split("/")[0] in NARROW_FOLDERS):
                continue
            chain = reaches(found, target, WHOLE_STATE)
            if chain is not None:
                out.append((source, rel, line, spelled, chain[:-1]))
    return out


def read_order(doc):
    text = pathlib.Path(doc).read_text(encoding="utf-8")
    found = ORDER_LINE.findall(text)
    if len(found) != 1:
        raise SystemExit(f"{doc}: expected one line 'Layers, bottom up: a, b, ...', found {len(found)}")
    return [name.strip().strip("`") for name in found[0].split(",") if name.strip()]


def analyse(root, order):
    found = includes_of(root)
    edges = edges_of(found)
    graph = collections.defaultdict(collections.Counter)
    for source, target, *_ in edges:
        graph[source][target] += 1
    pairs = sorted({tuple(sorted((a, b))) for a in graph for b in graph[a] if a in graph.get(b, {})})
    rank = {name: i for i, name in enumerate(order)} if order else None
    unlisted = [f for f in folders_of(root) if rank is not None and f not in rank]
    upward = []
    if rank is not None:
        upward = [e for e in edges if e[0] in rank and e[1] in rank and rank[e[1]] > rank[e[0]]]
    whole = whole_state_includes(found)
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
        for source, target, file, line, spelled in upward:
            print(f"  upward {source} -> {target}: {file}:{line} includes {spelled}")
        for folder in unlisted:
            print(f"  folder {folder}/ is not in the layer order")
    for source, file, line, spelled, chain in whole:
        through = "".join(f", which includes {WHOLE_STATE if i + 1 == len(chain) else chain[i + 1]}"
                          for i in range(len(chain)))
        print(f"  whole state in {source}/: {file}:{line} includes {spelled}{through}; take the concern's interface")
    faults = len(pairs) + len(upward) + len(unlisted) + len(whole)
    if args.check:
        print(f"layers: {faults} fault(s)" if faults else "layers: one-way, every folder in the order")
    return 1 if args.check and faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
