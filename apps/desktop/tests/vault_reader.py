"""Independent reading of a vault file with a password, from the file layout alone.

Usage: vault_reader.py VAULT PASSWORD_FILE. Derives the key with python3-argon2 from the header's salt
and costs, tries the four key slots with PyNaCl's XChaCha20-Poly1305, opens the region the matching
slot names and decodes its payload with python3-msgpack. Prints one JSON object:
{"opens": null} when no slot opens, else {"opens": "maintainer" or "single_region", "titles": [...],
"grant_log": [...], "always_approve": [...]}, the grant log and the always-approve rules of the default
vault as stored: one object per event or rule, in stored order, with the keys the file holds.
"""

import json
import struct
import sys
from pathlib import Path

import msgpack
from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as decrypt
from nacl.exceptions import CryptoError

HEADER = 96
SLOT = 112
REGIONS = HEADER + 4 * SLOT


def opens(key, nonce, ad, sealed):
    try:
        return decrypt(sealed, ad, nonce, key)
    except CryptoError:
        return None


def main():
    image = Path(sys.argv[1]).read_bytes()
    password = Path(sys.argv[2]).read_bytes()
    header = image[:HEADER]
    _magic, _version, _flags, mem, passes, lanes, salt, bucket = struct.unpack_from("<8sHHIII16sQ", header)
    kek = hash_secret_raw(password, salt, time_cost=passes, memory_cost=mem, parallelism=lanes, hash_len=32,
                          type=Type.ID, version=19)
    for i in range(4):
        slot = image[HEADER + SLOT * i: HEADER + SLOT * (i + 1)]
        plain = opens(kek, slot[:24], header + bytes([i]), slot[24:])
        if plain is None:
            continue
        key, index, kind = plain[:32], plain[32], plain[69]
        region = image[REGIONS + bucket * index: REGIONS + bucket * (index + 1)]
        generation = region[:16]
        body = opens(key, region[16:40], header + bytes([index]) + generation, region[40:])
        if body is None:
            print(json.dumps({"opens": None}))
            return
        (length,) = struct.unpack_from("<I", body)
        payload = msgpack.unpackb(body[4:4 + length], raw=False)
        titles = [item["title"] for item in payload.get("items") or []]
        print(json.dumps({"opens": "maintainer" if kind == 1 else "single_region", "titles": titles,
                          "grant_log": payload.get("grant_log") or [],
                          "always_approve": payload.get("always_approve") or []}))
        return
    print(json.dumps({"opens": None}))


if __name__ == "__main__":
    main()
