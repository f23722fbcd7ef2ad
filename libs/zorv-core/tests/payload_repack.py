#!/usr/bin/python3
"""Decodes a MessagePack file with python3-msgpack (strict UTF-8 for str) and packs the result again.

    payload_repack.py IN OUT

Used by the payload tests: if msgpack's own shortest-form packer reproduces our bytes exactly, our
encoder's forms and structure agree with an independent implementation.
"""
import sys

import msgpack

with open(sys.argv[1], "rb") as f:
    data = f.read()
obj = msgpack.unpackb(data, raw=False, strict_map_key=True, max_bin_len=2**31, max_str_len=2**31,
                      max_array_len=2**31, max_map_len=2**31)
with open(sys.argv[2], "wb") as f:
    f.write(msgpack.packb(obj, use_bin_type=True))
