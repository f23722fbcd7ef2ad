"""Reads an exported grant log back with Python's own csv or json module.

Usage: grant_log_parse.py csv|json FILE. Prints a JSON array with one object per event, every one of
the twelve fields present: "ts" and "expires_at" as numbers, the others as strings (an absent JSON
member as the empty string). Exits with status 1 when the file is not what the format promises: a
CSV without the exact header, a row of another width, JSON that is not an array of objects.
"""

import csv
import json
import sys

FIELDS = ["ts", "op", "title", "item_id", "field", "handle", "expires_at", "run_id", "reason", "alias",
          "dest_host", "status"]
NUMBERS = {"ts", "expires_at"}


def from_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != FIELDS:
        sys.exit(1)
    events = []
    for row in rows[1:]:
        if len(row) != len(FIELDS):
            sys.exit(1)
        events.append({k: int(v) if k in NUMBERS else v for k, v in zip(FIELDS, row)})
    return events


def from_json(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, list) or not all(isinstance(e, dict) for e in data):
        sys.exit(1)
    return [{k: e.get(k, "") for k in FIELDS} for e in data]


def main():
    kind, path = sys.argv[1], sys.argv[2]
    events = from_csv(path) if kind == "csv" else from_json(path)
    print(json.dumps(events))


if __name__ == "__main__":
    main()
