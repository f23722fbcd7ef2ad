"""KeePass databases that pykeepass writes with Argon2 parameters of a test's choosing: pykeepass derives
their key with python3-argon2, so a reader that opens one derived the same key."""

from pykeepass import create_database

KDF_UUIDS = {"argon2d": b"\xefcm\xdf\x8c)DK\x91\xf7\xa9\xa4\x03\xe3\n\x0c",
             "argon2id": b"\x9e)\x8b\x19V\xdbGs\xb2=\xfc>\xc6\xf0\xa1\xe6"}
MIB = 1024 * 1024


def write(path, password, kind, memory, passes, lanes, title):
    """A KDBX 4 database at `path` with one login titled `title`, its key derived by `kind` ("argon2d" or
    "argon2id") over `memory` bytes, `passes` passes and `lanes` lanes; gives the path."""
    kp = create_database(path, password=password)
    kp.add_entry(kp.root_group, title, "kim", "entry pw", url="https://k.example")
    params = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
    params["$UUID"].value = KDF_UUIDS[kind]
    params["M"].value = memory
    params["I"].value = passes
    params["P"].value = lanes
    del kp.kdbx.header["data"]
    kp.save()
    return path
