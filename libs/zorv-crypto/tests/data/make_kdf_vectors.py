#!/usr/bin/python3
"""Writes kdf_vectors.txt: Argon2id (version 19) outputs made by python3-argon2, used as known
answers for our key derivation at small costs.

Each line: secret salt memory_kib passes lanes output, secret/salt/output in lower-case hex
("-" for an empty secret).
"""
import hashlib
import os

from argon2.low_level import Type, hash_secret_raw

# (secret, memory KiB, passes, lanes): lanes 4 and 8 at and above the 8 KiB-per-lane minimum,
# plus one single-lane case; passwords empty, ASCII, UTF-8 and a 32-byte key.
CASES = [
    (b"", 32, 1, 4),
    (b"correct horse battery staple", 64, 2, 4),
    ("pässwörd ✓".encode(), 256, 3, 4),
    (hashlib.sha256(b"recovery secret").digest(), 64, 1, 8),
    (b"correct horse battery staple", 512, 2, 8),
    (b"x", 100, 1, 8),
    (b"single lane", 8, 1, 1),
]

lines = []
for i, (secret, m, t, p) in enumerate(CASES):
    salt = hashlib.sha256(f"salt{i}".encode()).digest()[:16]
    out = hash_secret_raw(secret, salt, time_cost=t, memory_cost=m, parallelism=p,
                          hash_len=32, type=Type.ID, version=19)
    lines.append(" ".join([secret.hex() or "-", salt.hex(), str(m), str(t), str(p), out.hex()]))

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kdf_vectors.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
