"""KeePass 4 databases written directly from a document text, for tests that need one larger than a
KeePass library builds in reasonable time: AES-256 payload in HMAC blocks, AES-KDF with few rounds, no
compression unless asked (then gzip), a ChaCha20 inner stream key that no value uses (every value is
stored as plain text)."""

import gzip
import hashlib
import hmac
import os
import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

AES256 = bytes.fromhex("31c1f2e6bf714350be5805216afc5aff")
AES_KDF = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")
BLOCK = 1 << 20


def _field(ident, data):
    return bytes([ident]) + struct.pack("<I", len(data)) + data


def _dict_entry(kind, name, value):
    return bytes([kind]) + struct.pack("<I", len(name)) + name + struct.pack("<I", len(value)) + value


def _aes_kdf(composite, seed, rounds):
    ecb = Cipher(algorithms.AES(seed), modes.ECB()).encryptor()
    block = composite
    for _ in range(rounds):
        block = ecb.update(block)
    return hashlib.sha256(block).digest()


def write(path, password, document, rounds=10, compress=False):
    """Writes `document` (the XML text, bytes) as a KDBX 4 database under `password` to `path`; with
    `compress`, the inner header and document are gzipped."""
    master_seed, iv, kdf_seed = os.urandom(32), os.urandom(16), os.urandom(32)
    params = (struct.pack("<H", 0x0100) + _dict_entry(0x42, b"$UUID", AES_KDF) +
              _dict_entry(0x05, b"R", struct.pack("<Q", rounds)) + _dict_entry(0x42, b"S", kdf_seed) + b"\x00")
    header = (struct.pack("<IIHH", 0x9AA2D903, 0xB54BFB67, 1, 4) + _field(2, AES256) +
              _field(3, struct.pack("<I", 1 if compress else 0)) + _field(4, master_seed) + _field(7, iv) + _field(11, params) +
              _field(0, b"\r\n\r\n"))
    composite = hashlib.sha256(hashlib.sha256(password.encode()).digest()).digest()
    transformed = _aes_kdf(composite, kdf_seed, rounds)
    cipher_key = hashlib.sha256(master_seed + transformed).digest()
    hmac_base = hashlib.sha512(master_seed + transformed + b"\x01").digest()
    header_key = hashlib.sha512(b"\xff" * 8 + hmac_base).digest()

    inner = (_field(1, struct.pack("<I", 3)) + _field(2, os.urandom(64)) + _field(0, b""))
    padder = padding.PKCS7(128).padder()
    body = gzip.compress(inner + document, compresslevel=9) if compress else inner + document
    plain = padder.update(body) + padder.finalize()
    encryptor = Cipher(algorithms.AES(cipher_key), modes.CBC(iv)).encryptor()
    payload = encryptor.update(plain) + encryptor.finalize()

    out = [header, hashlib.sha256(header).digest(), hmac.new(header_key, header, hashlib.sha256).digest()]
    chunks = [payload[i:i + BLOCK] for i in range(0, len(payload), BLOCK)] + [b""]
    for index, data in enumerate(chunks):
        index_bytes = struct.pack("<Q", index)
        key = hashlib.sha512(index_bytes + hmac_base).digest()
        length = struct.pack("<I", len(data))
        out += [hmac.new(key, index_bytes + length + data, hashlib.sha256).digest(), length, data]
    with open(path, "wb") as f:
        f.write(b"".join(out))
    return path
