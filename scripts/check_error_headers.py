#!/usr/bin/env python3
"""Every module's error type lives in its own <module>_error.hpp, never inline in the module's header.

Walks the headers of the libraries and the application and fails, naming each offender, when a header
that is not an error header declares a type whose name ends in "Error". The application's own error
module (error.hpp) is the one error header without a module prefix. `RowError` is no failure: it is a
row of the report of a read that succeeded, kept with the records it describes."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TREES = ["libs", "apps/desktop/src", "apps/desktop/headless"]
NOT_FAILURES = {"RowError"}
DECLARATION = re.compile(r"^\s*(?:enum\s+class|enum|struct|class)\s+([A-Za-z_]\w*Error)\b(?!\s*;)", re.M)


def is_error_header(path: pathlib.Path) -> bool:
    return path.name == "error.hpp" or path.name.endswith("_error.hpp")


def offenders(root: pathlib.Path) -> list[str]:
    found = []
    for tree in TREES:
        for header in sorted((root / tree).rglob("*.hpp")):
            if is_error_header(header) or "/tests/" in header.as_posix():
                continue
            text = header.read_text(encoding="utf-8")
            for match in DECLARATION.finditer(text):
                if match.group(1) in NOT_FAILURES:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{header.relative_to(root)}:{line}: {match.group(1)} belongs in its own _error.hpp")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    found = offenders(root)
    for line in found:
        print(line)
    print(f"{0 if found else 1} passed, {1 if found else 0} failed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
