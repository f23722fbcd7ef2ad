"""Writes KeePass databases made by the real writers (keepassxc-cli and pykeepass) into a directory.

For every database <name>.kdbx it writes <name>.json: the password, the key file (or null) and the
entries the importer must find, each with title, username, password, url, notes and tags. The values of
every titled entry come from `keepassxc-cli show -s`; entries without a title cannot be named on its
command line and are listed with the values they were written with. Databases that hold the same
entries share one reading by `keepassxc-cli show`; keepassxc-cli still opens and lists each of them.
Usage: kdbx_fixtures.py <directory> [quick]   (quick: only the fast databases, for benchmarks)
"""

import base64
import hashlib
import json
import os
import subprocess
import sys
from datetime import datetime, timezone

from construct import Container
from lxml import etree
from lxml.builder import E
from pykeepass import create_database, PyKeePass
from pykeepass.kdbx_parsing import common
from pykeepass.kdbx_parsing.common import aes_kdf, compute_key_composite

out = sys.argv[1]
os.environ["QT_QPA_PLATFORM"] = "offscreen"
PW = "correct horse & <battery>"
SRC_PW = "source"
BIG = ("0123456789abcdef" * 80_000)  # 1,280,000 characters: past the first MiB of keystream

UNTITLED = [
    {"title": "", "username": "", "password": "", "url": "https://only-url.example", "notes": "", "tags": [],
     "group": "", "custom": {}},
    {"title": "", "username": "", "password": "lonely", "url": "", "notes": "", "tags": [], "group": "", "custom": {}},
    {"title": "", "username": "", "password": "", "url": "", "notes": "orphan notes", "tags": [], "group": "",
     "custom": {}},
]


def path(name):
    return os.path.join(out, name)


def content(name, big=False):
    """A KDBX 4 database of every entry shape, protected by SRC_PW, with pykeepass's own Argon2d."""
    kp = create_database(path(name), password=SRC_PW)
    root = kp.root_group
    if big:
        kp.add_entry(root, "Big secret", "big", BIG)
    kp.add_entry(root, "Mail & <co>", "bob", "s3cr&t<>\"' ", url="https://mail.example/?a=1&b=2",
                 notes="line one\nline two & <three>", tags=["work", "mail box", "a&b"])
    kp.add_entry(root, "Ünïcødé ✓", "名前", "пароль🔑", url="https://例え.jp")
    kp.add_entry(root, "Empty user", "", "only-a-password")
    kp.add_entry(root, "Note only", "", "", notes="just a note\nwith two lines")
    kp.add_entry(root, "Title only", "", "")
    kp.add_entry(root, "   ", "blank-title-user", "pw")
    kp.add_entry(root, "Blank notes", "carol", "pw3", notes="   ")
    h = kp.add_entry(root, "With history", "dave", "old password")
    h.save_history()
    h.password = "new password"
    work = kp.add_group(root, "Work")
    kp.add_entry(work, "In a group", "erin", "grouped", url="ssh://host", tags=["ops"])
    deep = kp.add_group(work, "Deep & low")
    kp.add_entry(deep, "Deeper", "ivy", "deep-pw")
    # A one-time password, a custom field and a protected one.
    extra = kp.add_entry(root, "With extras", "gina", "pw-x")
    extra.otp = "otpauth://totp/Example:gina?secret=JBSWY3DPEHPK3PXP&issuer=Example&period=60&digits=8"
    extra.set_custom_property("Recovery code", "rc-123 & <more>")
    extra.set_custom_property("PIN", "4321")
    extra._xpath('String/Key[text()="PIN"]/../Value', first=True).set("Protected", "True")
    for e in UNTITLED:
        entry = kp.add_entry(root, "placeholder", e["username"], e["password"], url=e["url"] or None,
                             notes=e["notes"] or None, force_creation=True)
        entry.title = ""
    binary = kp.add_binary(b"attachment bytes", compressed=True, protected=True)
    kp.add_entry(root, "Has attachment", "frank", "att").add_attachment(binary, "file.bin")
    trashed = kp.add_entry(root, "Trashed", "zoe", "deleted password")
    kp.trash_entry(trashed)
    kp.save()
    return kp


def cli(args, stdin):
    r = subprocess.run(["keepassxc-cli"] + args, input=stdin.encode(), capture_output=True, timeout=300)
    if r.returncode != 0:
        raise SystemExit(f"keepassxc-cli {args} failed: {r.stderr.decode(errors='replace')}")
    return r.stdout.decode()


def creds(password, key):
    args = []
    if key:
        args += ["-k", key]
    if password is None:
        args.append("--no-password")
    return args, (password + "\n" if password is not None else "")


shown = {}


def expected(name, password, key, reading="content", bin_holds_deleted=True):
    """Writes <name>.json. The first database of a `reading` is read entry by entry with show -s; the
    others must list the same entries. Entries in "Recycle Bin" are left out when that group is the
    database's recycle bin; a merge brings the group over as a plain one, whose entries stay live."""
    db = path(name + ".kdbx")
    args, stdin = creds(password, key)
    listed = cli(["ls", "-q", "-R", "-f"] + args + [db], stdin).splitlines()
    if reading in shown:
        if shown[reading][0] != listed:
            raise SystemExit(f"{name} lists {listed}, not {shown[reading][0]}")
        entries = shown[reading][1]
    else:
        entries = show_all(db, listed, args, stdin, bin_holds_deleted)
        shown[reading] = (listed, entries)
    with open(path(name + ".json"), "w") as f:
        json.dump({"password": password if password is not None else "",
                   "key_file": os.path.basename(key) if key else None,
                   "entries": entries + UNTITLED}, f, ensure_ascii=False)


def show_all(db, listed, args, stdin, bin_holds_deleted):
    entries = []
    for p in listed:
        if p.endswith("/") or (bin_holds_deleted and p.startswith("Recycle Bin/")) or p.split("/")[-1] == "":
            continue
        text = cli(["show", "-q", "-s", "-a", "Title", "-a", "UserName", "-a", "Password", "-a", "URL",
                    "-a", "Notes", "-a", "Tags"] + args + [db, p], stdin)
        lines = text[:-1].split("\n") if text.endswith("\n") else text.split("\n")
        tags = [t.strip() for t in lines[-1].replace(";", ",").split(",") if t.strip()]
        entry = {"title": lines[0], "username": lines[1], "password": lines[2], "url": lines[3],
                 "notes": "\n".join(lines[4:-1]), "tags": tags, "group": "/".join(p.split("/")[:-1]),
                 "custom": {}}
        if lines[0] == "With extras":
            for key in ("otp", "Recovery code", "PIN"):
                entry["custom"][key] = cli(["show", "-q", "-s", "-a", key] + args + [db, p], stdin)[:-1]
        entries.append(entry)
    return entries


def from_keepassxc(name, password, key=None, time=None):
    """KDBX 3.1 as keepassxc-cli db-create writes it, filled by merging the content database."""
    db = path(name + ".kdbx")
    args = ["db-create", "-q"]
    stdin = ""
    if password is not None:
        args.append("-p")
        stdin = password + "\n" + password + "\n"
    if key:
        args += ["--set-key-file", key]
    if time:
        args += ["-t", str(time)]
    cli(args + [db], stdin)
    m_args, m_stdin = creds(password, key)
    cli(["merge", "-q"] + m_args + [db, path("content.kdbx")], m_stdin + SRC_PW + "\n")
    expected(name, password, key, reading="merged", bin_holds_deleted=False)


def rewrite(name, password, change, key=None, transformed=None, reading="content"):
    """The content database re-keyed by pykeepass after `change` edits its header."""
    kp = PyKeePass(path("content.kdbx"), password=SRC_PW)
    kp.filename = path(name + ".kdbx")
    kp.password = password
    kp.keyfile = key
    change(kp.kdbx.header.value.dynamic_header)
    del kp.kdbx.header["data"]
    kp.save(transformed_key=transformed(kp) if transformed else None)
    expected(name, password, key, reading)


def item(type_, key, value, next_type):
    # The builder stops after the item whose next_byte is 0: each item names the type of the next.
    return Container(type=type_, key=key, value=value, next_byte=next_type)


def chacha_argon2id(h):
    h.cipher_id.data = "chacha20"
    h.encryption_iv.data = os.urandom(12)
    h.kdf_parameters.data.dict["$UUID"].value = b"\x9e)\x8b\x19V\xdbGs\xb2=\xfc>\xc6\xf0\xa1\xe6"
    h.kdf_parameters.data.dict["I"].value = 3
    h.kdf_parameters.data.dict["M"].value = 16 * 1024 * 1024


def light_argon2(h):
    h.kdf_parameters.data.dict["I"].value = 2
    h.kdf_parameters.data.dict["M"].value = 8 * 1024 * 1024


def aes_kdf_dict(uuid):
    def change(h):
        h.kdf_parameters.data.dict = Container(**{"$UUID": item(0x42, "$UUID", uuid, 0x05),
                                                  "R": item(0x05, "R", 60_000, 0x42),
                                                  "S": item(0x42, "S", os.urandom(32), 0)})
    return change


def aes_transformed(kp):
    d = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
    return aes_kdf(d["S"].value, d["R"].value, compute_key_composite(password=kp.password, keyfile=kp.keyfile))


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


SEED = "JBSWY3DPEHPK3PXP"


def kept_entries(kp):
    """Entries whose expiry, history, auto-type windows and one-time-password strings the importer
    keeps or counts: one-time passwords the vault cannot make codes from (Steam's, a 45-second period,
    an otpauth URI asking for one) beside a usable seed."""
    root = kp.root_group
    kp.add_entry(root, "Expired", "ann", "pw1", expiry_time=datetime(2020, 1, 2, 3, 4, 5, tzinfo=timezone.utc))
    kp.add_entry(root, "Expires later", "bob", "pw2", expiry_time=datetime(2031, 6, 30, 12, 0, 0, tzinfo=timezone.utc))
    still = kp.add_entry(root, "Not expiring", "cy", "pw3", expiry_time=datetime(2021, 1, 1, tzinfo=timezone.utc))
    still.expires = False
    versions = kp.add_entry(root, "Versions", "dan", "v1")
    versions.save_history()
    versions.password = "v2"
    versions.save_history()
    versions.password = "v3"
    typed = kp.add_entry(root, "Auto-typed", "eve", "pw5")
    for window in ("Mail - Browser", "Mail login*"):
        typed._element.find("AutoType").append(
            E.Association(E.Window(window), E.KeystrokeSequence("{USERNAME}{TAB}{PASSWORD}{ENTER}")))
    for title, seed, settings in (("Steam", SEED, "30;S"), ("Odd period", SEED, "45;6"),
                                  ("Good seed", "GEZDGNBVGY3TQOJQ", "60;8")):
        e = kp.add_entry(root, title, "gabe", "pw-" + title)
        e.set_custom_property("TOTP Seed", seed)
        e.set_custom_property("TOTP Settings", settings)
    kp.add_entry(root, "Bad URI", "hal", "pw9", otp=f"otpauth://totp/Ex:hal?secret={SEED}&period=45")


def kept(name, password, kdbx3):
    """<name>.kdbx holding `kept_entries`: KDBX 4 as pykeepass writes it (times as Base64 counts), or a
    KDBX 3.1 database created by keepassxc-cli and filled by merging that one into it (times as text).
    <name>.json lists, as pykeepass reads the result, each entry in document order with its expiry (Unix
    seconds, or null when it does not expire), its number of earlier versions and of auto-type windows,
    and its custom strings."""
    db = path(name + ".kdbx")
    source = path(name + "-source.kdbx") if kdbx3 else db
    kp = create_database(source, password=SRC_PW)
    kept_entries(kp)
    light_argon2(kp.kdbx.header.value.dynamic_header)
    del kp.kdbx.header["data"]
    kp.password = SRC_PW if kdbx3 else password
    kp.save()
    if kdbx3:
        cli(["db-create", "-q", "-p", "-t", "100", db], password + "\n" + password + "\n")
        cli(["merge", "-q", db, source], password + "\n" + SRC_PW + "\n")
        os.remove(source)
    kp = PyKeePass(db, password=password)
    if kdbx3 != (kp.version < (4, 0)):
        raise SystemExit(f"{name} is KDBX {kp.version}")
    entries = []
    for e in kp.root_group.entries:
        entries.append({"title": e.title, "username": e.username, "password": e.password,
                        "expires_at": int(e.expiry_time.timestamp()) if e.expires else None,
                        "versions": len(e.history), "windows": len(e._element.findall("AutoType/Association")),
                        "otp": e.otp, "custom": e.custom_properties})
    with open(path(name + ".json"), "w") as f:
        json.dump({"password": password, "key_file": None, "kdbx3": kdbx3, "time_text": kp.kdbx.body.payload.xml.find(
            ".//Entry/Times/ExpiryTime").text, "entries": entries}, f, ensure_ascii=False)


def keepass_seconds(text):
    """A time of a KeePass document in Unix seconds: KDBX 4's Base64 count since year one, or ISO text."""
    if "-" in text:
        return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())
    return int.from_bytes(base64.b64decode(text), "little") - 62_135_596_800


def booleans(name, password):
    """<name>.kdbx, KDBX 4 written by pykeepass, whose booleans are spelled as writers other than the
    big two may spell them: Expires and RecycleBinEnabled in lower and upper case, Protected as "true",
    "TRUE" and "1". pykeepass reads "True" alone (and encrypts only values marked so), so its writer is
    given a wider rule for what to encrypt. <name>.json lists the live entries as keepassxc-cli reads
    the database back (its XML export): title, password, expiry (Unix seconds, or null) and custom
    strings with whether they are protected; the recycle bin's entries are left out when the export
    says the bin is on."""
    db = path(name + ".kdbx")
    kp = create_database(db, password=password)
    light_argon2(kp.kdbx.header.value.dynamic_header)
    del kp.kdbx.header["data"]
    root = kp.root_group
    past = datetime(2020, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    for spelled in ("True", "true", "TRUE", "false"):
        kp.add_entry(root, f"Expires {spelled}", "u", f"pw {spelled}", expiry_time=past)._element.find(
            "Times/Expires").text = spelled
    marked = kp.add_entry(root, "Protected", "u", "pw protected")
    marked._xpath('String/Key[text()="Password"]/../Value', first=True).set("Protected", "true")
    for key, spelled in (("lower", "true"), ("upper", "TRUE"), ("one", "1"), ("off", "False")):
        marked.set_custom_property(key, f"value {key}")
        marked._xpath(f'String/Key[text()="{key}"]/../Value', first=True).set("Protected", spelled)
    kp.trash_entry(kp.add_entry(root, "Binned", "z", "deleted"))
    kp._xpath("/KeePassFile/Meta/RecycleBinEnabled", first=True).text = "true"
    stream = common.UnprotectedStream
    narrow, stream.protected_xpath = stream.protected_xpath, \
        "//*[translate(@Protected, 'TRUE', 'true') = 'true' or @Protected = '1']"
    try:
        kp.save()
    finally:
        stream.protected_xpath = narrow

    tree = etree.fromstring(cli(["export", "-q", "-f", "xml", db], password + "\n").encode())
    on = tree.findtext("Meta/RecycleBinEnabled") == "True"
    bin_uuid = tree.findtext("Meta/RecycleBinUUID")
    entries = []
    for e in tree.iter("Entry"):
        groups = [g for g in e.iterancestors() if g.tag in ("Group", "History")]
        if any(g.tag == "History" for g in groups) or (on and any(g.findtext("UUID") == bin_uuid for g in groups)):
            continue
        strings = {s.findtext("Key"): s.find("Value") for s in e.findall("String")}
        entries.append({
            "title": strings["Title"].text, "password": strings["Password"].text or "",
            "expires_at": keepass_seconds(e.findtext("Times/ExpiryTime"))
            if e.findtext("Times/Expires") == "True" else None,
            "custom": {k: {"value": v.text or "", "protected": v.get("ProtectInMemory") == "True"}
                       for k, v in strings.items() if k not in ("Title", "UserName", "Password", "URL", "Notes")}})
    with open(path(name + ".json"), "w") as f:
        json.dump({"password": password, "key_file": None, "entries": entries}, f, ensure_ascii=False)


quick = len(sys.argv) > 2 and sys.argv[2] == "quick"
content("content.kdbx")
from_keepassxc("kdbx3-t100", PW, time=100)
with open(path("content.kdbx"), "rb") as src, open(path("kdbx4-argon2d.kdbx"), "wb") as dst:
    dst.write(src.read())
expected("kdbx4-argon2d", SRC_PW, None)
rewrite("kdbx4-argon2id-chacha20", PW, chacha_argon2id)
if quick:
    sys.exit(0)

from_keepassxc("kdbx3-1m", PW)
# AES-KDF in a 4.x file under the identifier 4.x writers give it (keepassxc-cli opens no other there).
rewrite("kdbx4-aeskdf", PW, aes_kdf_dict(bytes.fromhex("7c02bb8279a74ac0927d114a00648238")),
        transformed=aes_transformed)

key32 = bytes(range(7, 39))
from_keepassxc("key-generated", PW, key=path("generated.key"), time=100)
from_keepassxc("key-raw32", PW, key=write("raw32.key", key32), time=100)
from_keepassxc("key-hex64", PW, key=write("hex64.key", key32.hex().encode() + b"\n"), time=100)
xml1 = ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n\t<Meta>\n\t\t<Version>1.00</Version>\n\t</Meta>\n'
        '\t<Key>\n\t\t<Data>' + base64.b64encode(key32).decode() + '</Data>\n\t</Key>\n</KeyFile>\n')
from_keepassxc("key-xml1", PW, key=write("xml1.key", xml1.encode()), time=100)
hexkey = key32.hex().upper()
groups = " ".join(hexkey[i:i + 8] for i in range(0, 64, 8))
xml2 = ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n    <Meta>\n        <Version>2.0</Version>\n'
        '    </Meta>\n    <Key>\n        <Data Hash="' + hashlib.sha256(key32).hexdigest()[:8].upper() + '">\n'
        '            ' + groups[:35] + '\n            ' + groups[36:] + '\n        </Data>\n    </Key>\n</KeyFile>\n')
from_keepassxc("key-keyx2", PW, key=write("v2.keyx", xml2.encode()), time=100)
from_keepassxc("key-only", None, key=write("only.key", os.urandom(100)), time=100)

# Saved again by keepassxc-cli: empty values as <Value/>, history, attachments, a value over 1 MiB.
content("content.kdbx", big=True)
kp = PyKeePass(path("content.kdbx"), password=SRC_PW)
light_argon2(kp.kdbx.header.value.dynamic_header)
del kp.kdbx.header["data"]
kp.filename = path("kdbx4-resaved.kdbx")
kp.password = PW
kp.save(transformed_key=None)
cli(["add", "-q", "-u", "cli-user", "--url", "https://cli.example", path("kdbx4-resaved.kdbx"), "Added by cli"],
    PW + "\n")
expected("kdbx4-resaved", PW, None, reading="resaved")
os.remove(path("content.kdbx"))

booleans("kdbx4-booleans", PW)
kept("kdbx4-kept", PW, kdbx3=False)
kept("kdbx3-kept", PW, kdbx3=True)
