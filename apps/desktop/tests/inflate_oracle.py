"""Writes DEFLATE and gzip fixtures made by Python's zlib and the gzip program into a directory.

Each case is a pair: <name>.z (the compressed bytes) and <name>.raw (what they must inflate to).
Raw DEFLATE cases start with "deflate-", gzip members with "gzip-".
Usage: inflate_oracle.py <directory>
"""

import os
import random
import struct
import subprocess
import sys
import zlib

out_dir = sys.argv[1]
rng = random.Random(20261213)


def put(name, compressed, raw):
    with open(os.path.join(out_dir, name + ".z"), "wb") as f:
        f.write(compressed)
    with open(os.path.join(out_dir, name + ".raw"), "wb") as f:
        f.write(raw)


def xml_like(n):
    words = ["<Entry>", "<String>", "<Key>Title</Key>", "<Value>", "</Value>", "mail", "bank", "user",
             "password", "&amp;", "\n\t\t", "https://example.org/", "</String>", "</Entry>"]
    parts = []
    size = 0
    while size < n:
        w = rng.choice(words) + str(rng.randrange(1000))
        parts.append(w)
        size += len(w)
    return "".join(parts).encode()[:n]


samples = {
    "empty": b"",
    "one": b"a",
    "random": rng.randbytes(70_000),
    "text": xml_like(200_000),
    "small": xml_like(800),
    "runs": b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(2000)),
    "zeros": bytes(100_000),
}

strategies = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "filtered": zlib.Z_FILTERED,
    "fixed": zlib.Z_FIXED,
    "rle": zlib.Z_RLE,
    "huffman": zlib.Z_HUFFMAN_ONLY,
}

for sname, data in samples.items():
    for level in range(10):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        put(f"deflate-{sname}-l{level}", c.compress(data) + c.flush(), data)
    for tname, strategy in strategies.items():
        c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, strategy)
        put(f"deflate-{sname}-{tname}", c.compress(data) + c.flush(), data)
    # Many small blocks: a full flush after every few kilobytes.
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    parts = [c.compress(data[i:i + 3000]) + c.flush(zlib.Z_FULL_FLUSH) for i in range(0, len(data), 3000)]
    put(f"deflate-{sname}-flushed", b"".join(parts) + c.flush(), data)

# The gzip program (FNAME set from the file name).
for level in ("-1", "-9"):
    for sname in ("text", "random", "empty"):
        path = os.path.join(out_dir, f"plain-{sname}")
        with open(path, "wb") as f:
            f.write(samples[sname])
        subprocess.run(["gzip", "-k", "-f", level, path], check=True)
        with open(path + ".gz", "rb") as f:
            member = f.read()
        os.remove(path + ".gz")
        os.remove(path)
        put(f"gzip-{sname}{level}", member, samples[sname])


def member(data, flags, extra=b"", name=b"", comment=b""):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    head = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + b"\x00\x00\x00\x00\x00\x03")
    if flags & 0x04:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        head += name + b"\x00"
    if flags & 0x10:
        head += comment + b"\x00"
    if flags & 0x02:
        head += struct.pack("<H", zlib.crc32(bytes(head)) & 0xFFFF)
    return bytes(head) + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


text = samples["text"]
put("gzip-fextra", member(text, 0x04, extra=b"AB\x04\x00xyzw"), text)
put("gzip-fname-fcomment", member(text, 0x08 | 0x10, name=b"export.xml", comment=b"made by hand"), text)
put("gzip-fhcrc", member(text, 0x02), text)
put("gzip-all", member(text, 0x02 | 0x04 | 0x08 | 0x10, extra=b"", name=b"n", comment=b""), text)

# The output cap: exactly 67,108,864 bytes, and one byte more.
cap = 67_108_864
for name, n in (("cap-exact", cap), ("cap-over", cap + 1)):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    body = b"".join(c.compress(chunk) for _ in range(n >> 20)) + c.compress(bytes(n & ((1 << 20) - 1))) + c.flush()
    with open(os.path.join(out_dir, name + ".z"), "wb") as f:
        f.write(body)
