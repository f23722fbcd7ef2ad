#!/usr/bin/python3
"""Writes the vault-payload fixtures with Debian's python3-msgpack as an independent encoder.

    /usr/bin/python3 make_fixtures.py [OUT_DIR]   (writes next to this file unless OUT_DIR is given)

Outputs:
  canonical.msgpack    one rich payload in the canonical form (what our encoder must write)
  empty_1700000000.msgpack
                       the empty payload at the time 1700000000
  forms/*.msgpack      the same payload as canonical.msgpack in every other accepted form; each must
                       decode and re-encode to exactly canonical.msgpack
  accept/*.msgpack     small payloads that must decode (the test checks the decoded values)
  reject/*.msgpack     payloads that must fail to decode, named by what they break

The canonical bytes come from msgpack's own packer (shortest integer forms, str8 for 32-255 byte
texts, bin for bytes), so our writer is checked against an encoder it shares no code with.
"""

import os
import struct
import sys

import msgpack

HERE = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))

PAYLOAD = ["schema_version", "created_at", "modified_at", "items", "settings",
           "catalog_tags", "grant_log", "always_approve", "vaults", "bucket_slots"]
SETTINGS = ["auto_lock_timeout_secs", "clipboard_clear_secs", "biometric_enabled",
            "phosphor", "typeface", "text_size"]
ITEM = ["id", "kind", "title", "fields", "tags", "created_at", "modified_at", "expires_at", "version"]
FIELD = ["name", "value", "used", "used_at", "branch"]
ENTRY = ["id", "name", "duress_visible", "wrapped_dek", "sealed"]
RULE = ["service", "alias", "item_id", "field", "ttl_cap", "created", "expires", "use_count"]
SLOTS = ["bucket", "slots"]
EVENT = ["ts", "op", "item_id", "title", "field", "handle", "expires_at",
         "run_id", "reason", "alias", "dest_host", "status"]
# Fields known by name alone: an integer key never names them (9 stays an unknown key of the payload).
NAMED_ONLY = {("payload", "bucket_slots")}

PHOSPHOR = ["mint", "cyan", "amber", "slate", "pink", "rosso", "gold", "ivory", "rosa_pastel",
            "winter_green", "paper", "morning_oats", "workers_orange", "peppermint"]
TYPEFACE = ["jetbrains", "plex", "fira", "inter"]
TEXT_SIZE = ["small", "medium", "large", "extra_large"]
OPS = ["mint", "use", "revoke", "expiry", "request", "approve", "deny", "rule_create", "rule_revoke"]
VALUE_TAGS = ["Text", "Secret", "Blob"]


def pack(obj):
    return msgpack.packb(obj, use_bin_type=True)


def pattern(n, seed):
    return bytes((seed + i * 37) % 256 for i in range(n))


# ---------------------------------------------------------------------------------------------
# The model: every field of every record, with its value (texts str, byte strings bytes, enums by
# name, FieldValue as (tag, value)).

def field(name, tag, value, used=False, used_at=None, branch=""):
    return {"name": name, "value": (tag, value), "used": used, "used_at": used_at, "branch": branch}


def item(id_seed, kind, title, fields=(), tags=(), created=0, modified=0, expires=0, version=1):
    return {"id": pattern(16, id_seed), "kind": kind, "title": title, "fields": list(fields),
            "tags": list(tags), "created_at": created, "modified_at": modified,
            "expires_at": expires, "version": version}


def event(ts, op, expires_at, **opt):
    ev = {"ts": ts, "op": op, "item_id": "0123456789abcdef0123456789abcdef", "title": "Deploy key",
          "field": "token", "handle": "fedcba9876543210fedcba9876543210", "expires_at": expires_at}
    for k in EVENT[7:]:
        ev[k] = opt.get(k, "")
    return ev


MODEL = {
    "schema_version": 2,
    "created_at": 1700000000,
    "modified_at": 1700000123,
    "items": [
        item(1, "Login", "GitHub", [
            field("username", "Text", "alice@example.com"),
            field("password", "Secret", "correct horse battery staple", used=True, used_at=1700000050),
            field("url", "Text", "https://github.com/login"),
        ], ["work", "dev"], 1700000000, 1700000100, expires=1800000000, version=3),
        item(2, "Env", "Backend env", [
            field("API_URL", "Text", "https://api.example.com", branch="prod"),
            field("TOKEN", "Secret", "tok_live_abc", branch="prod"),
            field("DEBUG", "Text", "false"),
            field("EMPTY", "Secret", ""),
        ], [], -40000, -1, expires=-5, version=0),
        item(3, "SshKey", "A key with a long comment " + "x" * 20, [
            field("type", "Text", "ED25519"),
            field("comment", "Text", "c" * 300),
            field("blob", "Blob", pattern(300, 9)),
            field("small blob", "Blob", b""),
            field("note", "Text", "ünïcødé ✓ 𝄞"),
        ], ["ssh"], 4294967296, 255, version=4294967295),
        item(4, "login", "Kept although its kind is not known", [field("x", "Text", "y")]),
        item(5, "Spaceship", "", []),
        item(6, "Authenticator", "TOTP", [field("secret", "Secret", "JBSWY3DPEHPK3PXP", used_at=-129)]),
        item(7, "CreditCard", "Card", [], ["a" * 31, "b" * 32]),
    ],
    "settings": {"auto_lock_timeout_secs": 0, "clipboard_clear_secs": 90, "biometric_enabled": True,
                 "phosphor": "workers_orange", "typeface": "inter", "text_size": "small"},
    "catalog_tags": ["work", "personal", "ünïcødé", ""],
    "grant_log": [
        event(0, "mint", 1700000900),
        event(1700000001, "use", 1700000900, dest_host="api.example.com"),
        event(1700000002, "rule_revoke", -2147483649, run_id="r1", reason="superseded", alias="prod",
              dest_host="api.example.com", status="attached"),
        event(-33, "expiry", 9223372036854775807, status="gone"),
    ],
    "always_approve": [
        {"service": "openai", "alias": "default", "item_id": "00112233445566778899aabbccddeeff",
         "field": "token", "ttl_cap": 900, "created": 1700000000, "expires": 1700086400, "use_count": 0},
        {"service": "github", "alias": "ci", "item_id": "ffeeddccbbaa99887766554433221100",
         "field": "pat", "ttl_cap": 4294967295, "created": -9223372036854775808,
         "expires": 9223372036854775807, "use_count": 18446744073709551615},
    ],
    "vaults": [
        {"id": "0f" * 16, "name": "default", "duress_visible": False, "wrapped_dek": b"", "sealed": b""},
        {"id": "a1" * 16, "name": "work", "duress_visible": True, "wrapped_dek": pattern(72, 200),
         "sealed": pattern(140, 3)},
        {"id": "b2" * 16, "name": "decoy copy", "duress_visible": True, "wrapped_dek": pattern(72, 0),
         "sealed": b""},
    ],
    "bucket_slots": [
        {"bucket": 262144, "slots": pattern(448, 11)},
        {"bucket": 16777216, "slots": pattern(448, 12)},
    ],
}

# ---------------------------------------------------------------------------------------------
# Canonical writer, in terms of msgpack's packer: what is written, in which order.

def written_fields(kind, rec):
    """The fields of a record that the canonical form writes, in order."""
    if kind == "payload":
        return PAYLOAD[:5] + [k for k in PAYLOAD[5:] if rec[k]]
    if kind == "settings":
        defaults = {"phosphor": "mint", "typeface": "jetbrains", "text_size": "medium"}
        return SETTINGS[:3] + [k for k in SETTINGS[3:] if rec[k] != defaults[k]]
    if kind == "item":
        out = ITEM[:7]
        if rec["expires_at"] > 0:
            out.append("expires_at")
        if rec["version"] >= 2:
            out.append("version")
        return out
    if kind == "field":
        return FIELD[:4] + (["branch"] if rec["branch"] else [])
    if kind == "entry":
        return ENTRY[:3] + [k for k in ENTRY[3:] if rec[k]]
    if kind == "rule":
        return list(RULE)
    if kind == "event":
        return EVENT[:7] + [k for k in EVENT[7:] if rec[k]]
    if kind == "slots":
        return list(SLOTS)
    raise ValueError(kind)


ALL_FIELDS = {"payload": PAYLOAD, "settings": SETTINGS, "item": ITEM, "field": FIELD,
              "entry": ENTRY, "rule": RULE, "event": EVENT, "slots": SLOTS}
ENUMS = {("settings", "phosphor"): PHOSPHOR, ("settings", "typeface"): TYPEFACE,
         ("settings", "text_size"): TEXT_SIZE, ("event", "op"): OPS}
CHILD = {("payload", "items"): "item", ("payload", "settings"): "settings",
         ("payload", "grant_log"): "event", ("payload", "always_approve"): "rule",
         ("payload", "vaults"): "entry", ("payload", "bucket_slots"): "slots", ("item", "fields"): "field"}
TEXT_LISTS = {("payload", "catalog_tags"), ("item", "tags")}
BYTE_LISTS = {("entry", "wrapped_dek"), ("entry", "sealed")}


class Style:
    def __init__(self, record="map", keys="name", texts="str", enums="name", explicit=False,
                 unknown=False, byte_lists="array"):
        self.record = record        # "map" or "array" (nested records only)
        self.keys = keys            # "name", "bin" or "index"
        self.texts = texts          # "str" or "bin"
        self.enums = enums          # "name", "bin", "index" or "map"
        self.explicit = explicit    # write every field, defaults included
        self.unknown = unknown      # add unknown keys (and skipped values) to every map
        self.byte_lists = byte_lists  # "array" or "bin"


UNKNOWN_VALUE = {"nested": [1, -2, {"deep": [None, True, 1.5, b"\xff\xfe", "t\u00e9xt"]}],
                 "ext": msgpack.ExtType(7, b"abc"), "f32": 2.5}


def text(s, style):
    return s.encode() if style.texts == "bin" else s


def value(kind, name, v, style):
    if (kind, name) in CHILD:
        child = CHILD[(kind, name)]
        if child == "settings":
            return record("settings", v, style)
        return [record(child, x, style) for x in v]
    if (kind, name) in TEXT_LISTS:
        return [text(x, style) for x in v]
    if (kind, name) in BYTE_LISTS:
        return bytes(v) if style.byte_lists == "bin" else list(v)
    if (kind, name) in ENUMS:
        table = ENUMS[(kind, name)]
        if style.enums == "index":
            return table.index(v)
        if style.enums == "bin":
            return v.encode()
        if style.enums == "map":
            return {v: None}
        return v
    if kind == "field" and name == "value":
        tag, content = v
        if tag != "Blob":
            content = text(content, style)
        if style.enums == "index":
            return {VALUE_TAGS.index(tag): content}
        if style.enums == "bin":
            return {tag.encode(): content}
        return {tag: content}
    if isinstance(v, str):
        return text(v, style)
    return v


def key(kind, name, style):
    if style.keys == "index" and (kind, name) not in NAMED_ONLY:
        return ALL_FIELDS[kind].index(name)
    if style.keys == "bin":
        return name.encode()
    return name


def record(kind, rec, style):
    names = ALL_FIELDS[kind] if style.explicit else written_fields(kind, rec)
    if kind != "payload" and style.record == "array":
        # Positional: every field up to the last one present, so nothing shifts.
        upto = max(ALL_FIELDS[kind].index(n) for n in names) + 1
        return [value(kind, n, rec[n], style) for n in ALL_FIELDS[kind][:upto]]
    out = {}
    if style.unknown:
        out["zz_unknown_first"] = UNKNOWN_VALUE
        out[len(ALL_FIELDS[kind]) + 3] = ["past the last position"]
    for n in names:
        out[key(kind, n, style)] = value(kind, n, rec[n], style)
    if style.unknown:
        out[b"zz_unknown_bin_key"] = {"x": [[[]]]}
    return out


def canonical(model):
    return pack(record("payload", model, Style()))


def map16_top(data):
    assert 0x80 <= data[0] <= 0x8f
    return bytes([0xde, 0x00, data[0] & 0x0f]) + data[1:]


def map32_top(data):
    return bytes([0xdf, 0, 0, 0, data[0] & 0x0f]) + data[1:]


def write(rel, data):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def empty_payload(t):
    return {"schema_version": 1, "created_at": t, "modified_at": t, "items": [],
            "settings": {"auto_lock_timeout_secs": 300, "clipboard_clear_secs": 45,
                         "biometric_enabled": False}}


# Splices raw MessagePack bytes into a packed document: every occurrence of the packed marker
# string is replaced by `raw`. Used for forms the packer never produces (non-shortest integers,
# the reserved byte, truncation inside a value).
def splice(obj, marker, raw):
    data = pack(obj)
    m = pack(marker)
    assert data.count(m) == 1, marker
    return data.replace(m, raw)


RAW = "@@raw@@"


def main():
    canon = canonical(MODEL)
    write("canonical.msgpack", canon)
    empty = pack(empty_payload(1700000000))
    assert len(empty) == 134
    write("empty_1700000000.msgpack", empty)

    forms = {
        "positional_records": Style(record="array"),
        "integer_keys": Style(keys="index"),
        "map16_top": None,
        "map32_top": None,
        "binary_keys_and_strings": Style(keys="bin", texts="bin", enums="bin"),
        "explicit_defaults": Style(explicit=True),
        "unknown_nested_keys": Style(unknown=True),
        "enums_by_index": Style(enums="index"),
        "enums_as_one_entry_maps": Style(enums="map"),
        "byte_lists_as_bin": Style(byte_lists="bin"),
        "everything_at_once": Style(record="array", keys="index", texts="bin", enums="index",
                                    explicit=True, byte_lists="bin"),
        "unknown_keys_explicit_bin": Style(keys="bin", texts="bin", explicit=True, unknown=True,
                                           enums="map"),
    }
    for name, style in forms.items():
        if name == "map16_top":
            data = map16_top(canon)
        elif name == "map32_top":
            data = map32_top(canon)
        else:
            data = pack(record("payload", MODEL, style))
        assert data != canon, name
        write(f"forms/{name}.msgpack", data)
    # The same payload with its top-level keys in reverse order.
    top = record("payload", MODEL, Style())
    write("forms/reversed_top_keys.msgpack", pack(dict(reversed(list(top.items())))))

    write_accept()
    write_reject()


def item_map(**over):
    it = {"id": pattern(16, 1), "kind": "Login", "title": "t"}
    it.update(over)
    return {k: v for k, v in it.items() if v is not None}


def write_accept():
    a = {
        "empty_map": b"\x80",
        "explicit_empty_payload": pack({
            "schema_version": 1, "created_at": 1700000000, "modified_at": 1700000000, "items": [],
            "settings": {"auto_lock_timeout_secs": 300, "clipboard_clear_secs": 45, "biometric_enabled": False,
                         "phosphor": "mint", "typeface": "jetbrains", "text_size": "medium"},
            "catalog_tags": [], "grant_log": [], "always_approve": [], "vaults": []}),
        "settings_only_cyan": pack({"settings": {"phosphor": "cyan"}}),
        "settings_positional_two": pack({"settings": [600, 30]}),
        "phosphor_index_2": pack({"settings": {"phosphor": 2}}),
        "phosphor_map_gold": pack({"settings": {"phosphor": {"gold": None}}}),
        "phosphor_map_index_13": pack({"settings": {3: {13: None}}}),
        "text_size_small": pack({"settings": {"text_size": "small"}}),
        "schema_version_3": pack({"schema_version": 3}),
        "schema_version_0": pack({"schema_version": 0}),
        "key_3_is_items": pack({3: [item_map()]}),
        "key_10_skipped": pack({10: {"anything": [1, 2, 3]}, "schema_version": 2}),
        "key_9_skipped": pack({9: {"anything": [1, 2, 3]}, "schema_version": 2}),
        "key_9_with_slot_sets_skipped": pack({9: [[1048576, pattern(448, 4)]]}),
        "created_at_int64_5": splice({"created_at": RAW}, RAW, b"\xd3" + struct.pack(">q", 5)),
        "modified_at_uint64_7": splice({"modified_at": RAW}, RAW, b"\xcf" + struct.pack(">Q", 7)),
        "created_at_minus_1": pack({"created_at": -1}),
        "item_minimal": pack({"items": [item_map()]}),
        "item_positional_3": pack({"items": [[pattern(16, 1), "Login", "t"]]}),
        "item_kind_lowercase": pack({"items": [item_map(kind="login")]}),
        "item_key_0_is_id_key_12_skipped": pack({"items": [{0: pattern(16, 1), 12: [1, {"x": 2}],
                                                             "kind": "Login", "title": "t"}]}),
        "item_id_non_utf8_str": splice({"items": [{"id": RAW, "kind": "Login", "title": "t"}]}, RAW,
                                       b"\xb0" + b"\xff" * 16),
        "item_expires_minus_5": pack({"items": [item_map(expires_at=-5)]}),
        "item_version_0": pack({"items": [item_map(version=0)]}),
        "item_extra_key": pack({"items": [item_map(colour="blue")]}),
        "field_value_index_1": pack({"items": [item_map(fields=[{"name": "n", "value": {1: "s"}}])]}),
        "field_positional_2": pack({"items": [item_map(fields=[["n", {"Text": "v"}]])]}),
        "field_blob_300": pack({"items": [item_map(fields=[{"name": "b", "value": {"Blob": pattern(300, 5)}}])]}),
        "items_empty_bin": pack({"items": b""}),
        "event_without_status": pack({"grant_log": [{"ts": 1, "op": "use", "item_id": "i", "title": "t",
                                                      "field": "f", "handle": "h", "expires_at": 2}]}),
        "event_op_index_7": pack({"grant_log": [[1, 7, "i", "t", "f", "h", 2]]}),
        "rule_expires_minus_1": pack({"always_approve": [["s", "a", "i", "f", 1, 2, -1, 3]]}),
        "entry_default_only": pack({"vaults": [{"id": "x", "name": "default"}]}),
        "entry_wrapped_dek_bin": pack({"vaults": [{"id": "x", "name": "n", "wrapped_dek": pattern(72, 200)}]}),
        "trailing_garbage": pack({"schema_version": 1}) + b"\xc1\xc1",
        "nesting_1023_in_unknown_key": splice({"zz": RAW}, RAW, b"\x91" * 1021 + b"\x90"),
        "ext_and_float_in_unknown_key": pack({"zz": [msgpack.ExtType(1, b"a" * 300), 1.25,
                                                      msgpack.ExtType(2, b"12345678")]}),
        "unknown_str_not_utf8_skipped": splice({"zz": RAW, "schema_version": 2}, RAW, b"\xa2\xff\xfe"),
    }
    # Slot sets that do not read are dropped, every one of them, and what follows is read.
    good_set = {"bucket": 1048576, "slots": pattern(448, 4)}
    for name, sets in {"missing_slots": [{"bucket": 262144}],
                       "missing_bucket": [{"slots": pattern(448, 1)}],
                       "slots_as_int_array": [{"bucket": 262144, "slots": [1, 2, 3]}],
                       "negative_bucket": [{"bucket": -1, "slots": b""}],
                       "an_integer": 7,
                       "a_map": {"bucket": 262144},
                       "good_then_bad": [good_set, {"bucket": "big", "slots": b""}]}.items():
        a[f"bucket_slots_dropped_{name}"] = pack({"bucket_slots": sets, "items": [item_map()]})
    for name, data in a.items():
        write(f"accept/{name}.msgpack", data)


def write_reject():
    good_item = item_map()
    good_event = {"ts": 1, "op": "use", "item_id": "i", "title": "t", "field": "f", "handle": "h",
                  "expires_at": 2}
    good_rule = {"service": "s", "alias": "a", "item_id": "i", "field": "f", "ttl_cap": 1,
                 "created": 2, "expires": 3, "use_count": 4}

    def with_item(**over):
        return pack({"items": [item_map(**over)]})

    def with_field(f):
        return pack({"items": [item_map(fields=[f])]})

    def with_event(**over):
        ev = dict(good_event)
        ev.update(over)
        return pack({"grant_log": [{k: v for k, v in ev.items() if v is not None}]})

    def with_rule(**over):
        r = dict(good_rule)
        r.update(over)
        return pack({"always_approve": [{k: v for k, v in r.items() if v is not None}]})

    r = {
        "empty_input": b"",
        "top_empty_array": b"\x90",
        "top_nil": b"\xc0",
        "top_array_of_payload": pack([1, 0, 0, [], {}]),
        "top_string": pack("schema_version"),
        "top_reserved_byte": b"\xc1",
        "duplicate_schema_version": b"\x82" + pack("schema_version") + b"\x01" + pack("schema_version") + b"\x02",
        "duplicate_items_by_name_and_index": b"\x82" + pack("items") + b"\x90" + b"\x03\x90",
        "key_minus_1": pack({-1: 1}),
        "key_int8_marker": b"\x81\xd0\x03\x90",
        "key_nil": pack({None: 1}),
        "key_bool": pack({True: 1}),
        "key_float": pack({1.5: 1}),
        "key_array": pack({(1, 2): 1}),
        "key_ext": b"\x81\xd4\x01\x00\x01",
        "settings_array_of_7": pack({"settings": [1, 2, False, "mint", "plex", "small", 0]}),
        "settings_nil": pack({"settings": None}),
        "settings_string": pack({"settings": "x"}),
        "phosphor_14": pack({"settings": {"phosphor": 14}}),
        "phosphor_blue": pack({"settings": {"phosphor": "blue"}}),
        "phosphor_capital_mint": pack({"settings": {"phosphor": "Mint"}}),
        "phosphor_map_non_nil": pack({"settings": {"phosphor": {"gold": 1}}}),
        "phosphor_map_two_entries": pack({"settings": {"phosphor": {"gold": None, "mint": None}}}),
        "phosphor_empty_map": pack({"settings": {"phosphor": {}}}),
        "phosphor_int8_marker": splice({"settings": {"phosphor": RAW}}, RAW, b"\xd0\x02"),
        "text_size_nil": pack({"settings": {"text_size": None}}),
        "biometric_as_int": pack({"settings": {"biometric_enabled": 1}}),
        "auto_lock_negative": pack({"settings": {"auto_lock_timeout_secs": -1}}),
        "auto_lock_2_pow_32": pack({"settings": {"auto_lock_timeout_secs": 4294967296}}),
        "schema_version_70000": pack({"schema_version": 70000}),
        "schema_version_65536": pack({"schema_version": 65536}),
        "schema_version_negative": pack({"schema_version": -1}),
        "schema_version_float": pack({"schema_version": 1.0}),
        "schema_version_string": pack({"schema_version": "1"}),
        "created_at_above_i64": pack({"created_at": 9223372036854775808}),
        "created_at_nil": pack({"created_at": None}),
        "created_at_ext": b"\x81" + pack("created_at") + b"\xd4\x01\x05",
        "bucket_slots_reserved_byte": splice({"bucket_slots": [RAW]}, RAW, b"\xc1"),
        "bucket_slots_twice": b"\x82" + pack("bucket_slots") + b"\x90" + pack("bucket_slots") + b"\x90",
        "items_map": pack({"items": {}}),
        "items_nil": pack({"items": None}),
        "items_string": pack({"items": "x"}),
        "items_nonempty_bin": pack({"items": b"\x80"}),
        "items_number": pack({"items": 0}),
        "catalog_tags_with_int": pack({"catalog_tags": ["a", 1]}),
        "catalog_tags_with_nil": pack({"catalog_tags": [None]}),
        "item_nil": pack({"items": [None]}),
        "item_string": pack({"items": ["x"]}),
        "item_id_15_bytes": with_item(id=pattern(15, 1)),
        "item_id_17_bytes": with_item(id=pattern(17, 1)),
        "item_id_hex_text": with_item(id=pattern(16, 1).hex()),
        "item_id_16_char_text": with_item(id="0123456789abcdef"),
        "item_id_int_array": with_item(id=list(pattern(16, 1))),
        "item_id_number": with_item(id=7),
        "item_missing_id": pack({"items": [{"kind": "Login", "title": "t"}]}),
        "item_missing_kind": pack({"items": [{"id": pattern(16, 1), "title": "t"}]}),
        "item_missing_title": pack({"items": [{"id": pattern(16, 1), "kind": "Login"}]}),
        "item_kind_integer": with_item(kind=0),
        "item_kind_one_entry_map": with_item(kind={"Login": None}),
        "item_kind_not_utf8": splice({"items": [{"id": pattern(16, 1), "kind": RAW, "title": "t"}]}, RAW,
                                     b"\xa2\xc3\x28"),
        "item_title_not_utf8_str": splice({"items": [{"id": pattern(16, 1), "kind": "Login", "title": RAW}]},
                                          RAW, b"\xa3ab\xff"),
        "item_title_not_utf8_bin": with_item(title=b"ab\xed\xa0\x80"),
        "item_title_overlong": with_item(title=b"\xc0\xaf"),
        "item_title_int": with_item(title=5),
        "item_duplicate_title_by_name_and_index": b"\x81" + pack("items") + b"\x91\x84" + pack("id") + pack(pattern(16, 1)) + pack("kind")
        + pack("Login") + pack("title") + pack("a") + b"\x02" + pack("b"),
        "item_positional_2": pack({"items": [[pattern(16, 1), "Login"]]}),
        "item_positional_10": pack({"items": [[pattern(16, 1), "Login", "t", [], [], 0, 0, 0, 1, 0]]}),
        "item_version_2_pow_32": with_item(version=4294967296),
        "item_version_negative": with_item(version=-1),
        "item_tags_map": with_item(tags={}),
        "item_fields_nil": pack({"items": [dict(good_item, fields=None)]}),
        "field_missing_value": with_field({"name": "n"}),
        "field_missing_name": with_field({"value": {"Text": "v"}}),
        "field_positional_1": with_field(["n"]),
        "field_positional_6": with_field(["n", {"Text": "v"}, False, None, "", 0]),
        "field_not_record": with_field("n"),
        "field_value_two_entries": with_field({"name": "n", "value": {"Text": "a", "Secret": "b"}}),
        "field_value_empty_map": with_field({"name": "n", "value": {}}),
        "field_value_tag_index_3": with_field({"name": "n", "value": {3: "a"}}),
        "field_value_tag_lowercase": with_field({"name": "n", "value": {"text": "a"}}),
        "field_value_bare_string": with_field({"name": "n", "value": "Text"}),
        "field_value_array": with_field({"name": "n", "value": ["Text", "a"]}),
        "field_value_tag_negative": with_field({"name": "n", "value": {-1: "a"}}),
        "field_value_tag_nil": with_field({"name": "n", "value": {None: "a"}}),
        "field_blob_int_array": with_field({"name": "n", "value": {"Blob": [1, 2, 3]}}),
        "field_blob_text": with_field({"name": "n", "value": {"Blob": "abc"}}),
        "field_text_int": with_field({"name": "n", "value": {"Text": 1}}),
        "field_secret_nil": with_field({"name": "n", "value": {"Secret": None}}),
        "field_secret_not_utf8": with_field({"name": "n", "value": {"Secret": b"\xff"}}),
        "field_used_int": with_field({"name": "n", "value": {"Text": "v"}, "used": 1}),
        "field_used_at_string": with_field({"name": "n", "value": {"Text": "v"}, "used_at": "1"}),
        "field_branch_nil": with_field({"name": "n", "value": {"Text": "v"}, "branch": None}),
        "event_missing_ts": with_event(ts=None),
        "event_missing_expires_at": with_event(expires_at=None),
        "event_op_capital": with_event(op="Mint"),
        "event_op_trailing_space": with_event(op="mint "),
        "event_op_9": with_event(op=9),
        "event_op_nil": pack({"grant_log": [dict(good_event, op=None)]}),
        "event_op_map_non_nil": with_event(op={"mint": 0}),
        "event_positional_6": pack({"grant_log": [[1, "use", "i", "t", "f", "h"]]}),
        "event_positional_13": pack({"grant_log": [[1, "use", "i", "t", "f", "h", 2, "", "", "", "", "", ""]]}),
        "event_status_int": with_event(status=1),
        "rule_missing_use_count": with_rule(use_count=None),
        "rule_missing_service": with_rule(service=None),
        "rule_ttl_cap_2_pow_32": with_rule(ttl_cap=4294967296),
        "rule_use_count_negative": with_rule(use_count=-1),
        "rule_expires_above_i64": with_rule(expires=9223372036854775808),
        "rule_positional_7": pack({"always_approve": [["s", "a", "i", "f", 1, 2, 3]]}),
        "entry_missing_name": pack({"vaults": [{"id": "x"}]}),
        "entry_missing_id": pack({"vaults": [{"name": "x"}]}),
        "entry_wrapped_dek_string": pack({"vaults": [{"id": "x", "name": "n", "wrapped_dek": "abc"}]}),
        "entry_wrapped_dek_256": pack({"vaults": [{"id": "x", "name": "n", "wrapped_dek": [1, 256]}]}),
        "entry_sealed_negative": pack({"vaults": [{"id": "x", "name": "n", "sealed": [-1]}]}),
        "entry_duress_nil": pack({"vaults": [{"id": "x", "name": "n", "duress_visible": None}]}),
        "entry_positional_6": pack({"vaults": [["x", "n", False, [], [], 0]]}),
        "reserved_byte_as_value": splice({"created_at": RAW}, RAW, b"\xc1"),
        "reserved_byte_in_skipped_value": splice({"zz": [1, RAW]}, RAW, b"\xc1"),
        "reserved_byte_as_key": b"\x81\xc1\x00",
        "nesting_1024_in_unknown_key": splice({"zz": RAW}, RAW, b"\x91" * 1022 + b"\x90"),
        "nesting_1024_ext_in_unknown_key": splice({"zz": RAW}, RAW, b"\x91" * 1022 + b"\xd4\x01\x00"),
        "truncated_map16_count": b"\xde\x00",
        "truncated_in_skipped_str": pack({"zz": "abcdef"})[:-2],
        "truncated_in_skipped_ext32": b"\x81\xa2zz\xc9\xff\xff\xff\xff\x01",
        "truncated_array32_claims_4g": b"\x81" + pack("items") + b"\xdd\xff\xff\xff\xff" + pack(item_map()),
        "truncated_str32_claims_4g": b"\x81" + pack("catalog_tags") + b"\x91\xdb\xff\xff\xff\xffabc",
        "truncated_map32_top_claims_4g": b"\xdf\xff\xff\xff\xff",
    }
    for name, data in r.items():
        write(f"reject/{name}.msgpack", data)


if __name__ == "__main__":
    main()
