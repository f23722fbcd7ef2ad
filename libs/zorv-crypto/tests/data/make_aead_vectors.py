#!/usr/bin/python3
"""Writes aead_vectors.txt: XChaCha20-Poly1305 seals made by python3-nacl (libsodium through its
own bindings), used as known answers for our sealing code.

Each line: key nonce ad plaintext sealed, lower-case hex, "-" for an empty field.
Inputs come from SHA-256 of fixed labels, so a re-run writes the same file.
"""
import hashlib
import os

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt


def stream(label: str, n: int) -> bytes:
    out = b""
    i = 0
    while len(out) < n:
        out += hashlib.sha256(f"{label}/{i}".encode()).digest()
        i += 1
    return out[:n]


def h(b: bytes) -> str:
    return b.hex() if b else "-"


# (ad length, plaintext length): empty, short, one block, block edges and several blocks of both.
CASES = [
    (0, 0), (12, 0), (0, 1), (5, 15), (16, 16), (17, 17), (31, 63),
    (1, 64), (33, 65), (100, 129), (0, 1000), (257, 4097),
]

lines = []
for i, (ad_len, pt_len) in enumerate(CASES):
    key = stream(f"key{i}", 32)
    nonce = stream(f"nonce{i}", 24)
    ad = stream(f"ad{i}", ad_len)
    pt = stream(f"pt{i}", pt_len)
    sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(pt, ad if ad else None, nonce, key)
    lines.append(" ".join([h(key), h(nonce), h(ad), h(pt), h(sealed)]))

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "aead_vectors.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
