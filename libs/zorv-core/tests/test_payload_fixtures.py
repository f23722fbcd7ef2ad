#!/usr/bin/python3
"""The committed payload fixtures are exactly what data/payload/make_fixtures.py writes today, and
python3-msgpack reads the canonical ones as the payload they are meant to be."""
import filecmp
import os
import subprocess
import sys
import tempfile

import msgpack

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data", "payload")


def tree(root):
    out = set()
    for d, _, files in os.walk(root):
        for f in files:
            if f.endswith(".msgpack"):
                out.add(os.path.relpath(os.path.join(d, f), root))
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(DATA, "make_fixtures.py"), tmp], check=True)
        fresh, committed = tree(tmp), tree(DATA)
        assert fresh == committed, f"fixture sets differ: {sorted(fresh ^ committed)}"
        for rel in sorted(fresh):
            assert filecmp.cmp(os.path.join(tmp, rel), os.path.join(DATA, rel), shallow=False), rel

    with open(os.path.join(DATA, "empty_1700000000.msgpack"), "rb") as f:
        empty = f.read()
    assert len(empty) == 134
    assert msgpack.unpackb(empty) == {
        "schema_version": 1, "created_at": 1700000000, "modified_at": 1700000000, "items": [],
        "settings": {"auto_lock_timeout_secs": 300, "clipboard_clear_secs": 45, "biometric_enabled": False}}
    with open(os.path.join(DATA, "canonical.msgpack"), "rb") as f:
        canon = msgpack.unpackb(f.read())
    assert [it["kind"] for it in canon["items"]][3:5] == ["login", "Spaceship"]
    print(f"{len(fresh)} fixtures match their generator")


if __name__ == "__main__":
    main()
