"""Independent reading of a vault image written by the format code, with PyNaCl's XChaCha20-Poly1305.

Usage: format_oracle.py DIR. DIR holds vault.img and facts.txt (key=value lines, keys and payloads in
hex). Exits 0 and prints "ok" when every slot and region reads as the layout says; prints the first
mismatch and exits 1 otherwise.
"""
import struct
import sys
from pathlib import Path

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as decrypt
from nacl.exceptions import CryptoError


def fail(msg):
    print("mismatch:", msg)
    sys.exit(1)


def opens(key, nonce, ad, sealed):
    try:
        return decrypt(sealed, ad, nonce, key)
    except CryptoError:
        return None


def main():
    d = Path(sys.argv[1])
    img = (d / "vault.img").read_bytes()
    facts = dict(line.split("=", 1) for line in (d / "facts.txt").read_text().split())
    hexv = lambda k: bytes.fromhex(facts[k])
    intv = lambda k: int(facts[k])

    header = img[:96]
    magic, version, flags, mem, passes, lanes, salt, bucket = struct.unpack_from("<8sHHIII16sQ", header)
    if (magic, version, flags) != (b"ZORVVLT\0", 1, 0):
        fail("magic/version/flags")
    if mem < 65536 or passes < 3 or lanes < 4 or bucket not in (1 << 18, 1 << 20, 1 << 22, 1 << 24):
        fail("costs or bucket")
    if len(img) != 544 + 4 * bucket:
        fail("file length")

    slots = [img[96 + 112 * i: 208 + 112 * i] for i in range(4)]
    want_slot = {intv("password_slot"): "password_kek", intv("recovery_slot"): "recovery_kek",
                 intv("duress_slot"): "duress_kek"}
    plain = {}
    for i in range(4):
        for name in ("password_kek", "recovery_kek", "duress_kek"):
            got = opens(hexv(name), slots[i][:24], header + bytes([i]), slots[i][24:])
            if (got is not None) != (want_slot.get(i) == name):
                fail(f"slot {i} under {name}")
            if got is not None:
                plain[name] = got
    m = plain["password_kek"]
    if m != plain["recovery_kek"] or len(m) != 72:
        fail("maintainer plaintexts differ")
    main_region, decoy_region = intv("main_region"), intv("decoy_region")
    if (m[:32], m[32], m[33:36], m[36:68], m[68], m[69]) != (
            hexv("main_key"), main_region, b"\0\0\0", hexv("decoy_key"), decoy_region, 1):
        fail("maintainer plaintext fields")
    if (m[70], m[71]) != tuple(sorted((intv("password_slot"), intv("recovery_slot")))):
        fail("maintainer slot positions")
    s = plain["duress_kek"]
    if (s[:32], s[32], s[69], s[70:72]) != (hexv("decoy_key"), decoy_region, 0, b"\0\0") or s[68] > 3:
        fail("single-region plaintext fields")

    regions = [img[544 + bucket * i: 544 + bucket * (i + 1)] for i in range(4)]
    gen = regions[0][:16]
    if any(r[:16] != gen for r in regions):
        fail("generations")
    for index, key, payload in ((main_region, "main_key", "main_payload"),
                                (decoy_region, "decoy_key", "decoy_payload")):
        r = regions[index]
        pt = opens(hexv(key), r[16:40], header + bytes([index]) + gen, r[40:])
        if pt is None or len(pt) != bucket - 56:
            fail(f"region {index} does not open")
        (n,) = struct.unpack_from("<I", pt)
        if pt[4:4 + n] != hexv(payload) or any(pt[4 + n:]):
            fail(f"region {index} payload or padding")
    print("ok")


main()
