"""Searching the memory of a running process, and of the processes it started, for secrets. Only pages
that are in memory or in swap are read (from /proc/PID/pagemap): a web process reserves tens of
gigabytes of address space it never touches, which a plain read of every mapping would page in as zeros
for minutes. Reading another process's memory needs root or the right to trace it."""

import glob
import os

PAGE = os.sysconf("SC_PAGE_SIZE")
PAGEMAP_STEP = 1 << 18  # pagemap entries read at once: 1 GiB of address space
READ_STEP = 16 << 20  # bytes of memory read at once
SKIPPED = ("[vvar]", "[vsyscall]", "[vvar_vclock]")


def readable_mappings(pid, named=None):
    """The readable mappings of the process, or only those of that name (such as "[heap]")."""
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            name = fields[5] if len(fields) > 5 else ""
            if fields[1].startswith("r") and name not in SKIPPED and named in (None, name):
                yield lo, hi


def resident_runs(pagemap, lo, hi):
    """The address runs of [lo, hi) whose pages are in memory or in swap."""
    first, last = lo // PAGE, hi // PAGE
    start = None
    for base in range(first, last, PAGEMAP_STEP):
        count = min(PAGEMAP_STEP, last - base)
        pagemap.seek(base * 8)
        raw = pagemap.read(count * 8)
        if len(raw) != count * 8 or not raw.strip(b"\0"):
            if start is not None:
                yield start, base * PAGE
                start = None
            continue
        for i, entry in enumerate(memoryview(raw).cast("Q")):
            if entry >> 62:  # bit 63: present, bit 62: swapped
                if start is None:
                    start = (base + i) * PAGE
            elif start is not None:
                yield start, (base + i) * PAGE
                start = None
    if start is not None:
        yield start, last * PAGE


def scan(pid, needles, named=None):
    """The names of the needles (name -> bytes) found in any readable, resident memory of the process (or
    in its mappings of that name only); a process that has ended holds none."""
    try:
        return scan_live(pid, needles, named)
    except (FileNotFoundError, ProcessLookupError):
        return set()


def scan_live(pid, needles, named=None):
    found = set()
    overlap = max(len(n) for n in needles.values()) - 1
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem, open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pm:
        for lo, hi in readable_mappings(pid, named):
            for start, end in resident_runs(pm, lo, hi):
                tail = b""
                for pos in range(start, end, READ_STEP):
                    try:
                        mem.seek(pos)
                        data = mem.read(min(READ_STEP, end - pos))
                    except OSError:
                        tail = b""
                        continue
                    window = tail + data
                    for name, needle in needles.items():
                        if name not in found and needle in window:
                            found.add(name)
                    tail = window[-overlap:] if overlap > 0 else b""
    return found


def process_tree(pid):
    """The process and every live descendant, whichever of its threads started them."""
    out = [pid]
    for children in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(children) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            continue
        for kid in kids:
            out.extend(process_tree(kid))
    return out


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def sanitizer_built(pid):
    """Whether the process runs a sanitizer's runtime (a ThreadSanitizer or AddressSanitizer build)."""
    with open(f"/proc/{pid}/maps") as maps:
        return any(lib in line for line in maps for lib in ("/libtsan.so", "/libasan.so"))

