"""A client of the control socket for the end-to-end tests: its frames (a 4-byte big-endian length and a
MessagePack body written by python3-msgpack, descriptors passed alongside) and the replies' shapes."""

import base64
import socket
import struct

import msgpack


def pack(value):
    return msgpack.packb(value, use_bin_type=True)


class ControlClient:
    """One connection to "ctl.sock": a request is a 4-byte big-endian length and a MessagePack body,
    optionally with descriptors passed alongside."""

    # `timeout` bounds each wait for an answer: it catches a program that stopped answering, and an
    # unlock (the derivation, the page loaded again, the proxy and agent started) takes well over ten
    # seconds on two loaded cores.
    def __init__(self, path, timeout=60):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise

    def send(self, value, fds=()):
        body = pack(value)
        data = struct.pack(">I", len(body)) + body
        if fds:
            self.assert_sent(socket.send_fds(self.sock, [data], list(fds)), len(data))
        else:
            self.sock.sendall(data)

    @staticmethod
    def assert_sent(n, want):
        if n != want:
            raise RuntimeError(f"sent {n} of {want} bytes")

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("connection closed")
            out += chunk
        return out

    def read_raw(self):
        (n,) = struct.unpack(">I", self._exact(4))
        return self._exact(n)

    def read(self):
        return msgpack.unpackb(self.read_raw(), raw=False)

    def call(self, value):
        self.send(value)
        return self.read()

    def at_eof(self):
        try:
            return self.sock.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return False

    def close(self):
        self.sock.close()


def payload(reply):
    assert reply["result"] == "ok", reply
    return reply["payload"]


def err(tag):
    return {"result": "err", "tag": tag}


UNIT = {"result": "ok", "payload": {"kind": "unit"}}


def openssh_seed(private_key_file):
    """The 32-byte Ed25519 seed of an unencrypted OpenSSH private key file, read by its own layout."""
    with open(private_key_file) as f:
        lines = [line.strip() for line in f if line.strip() and not line.startswith("-----")]
    blob = base64.b64decode("".join(lines))
    magic = b"openssh-key-v1\0"
    assert blob.startswith(magic)
    pos = len(magic)

    def string():
        nonlocal pos
        (n,) = struct.unpack(">I", blob[pos:pos + 4])
        pos += 4
        out = blob[pos:pos + n]
        pos += n
        return out

    assert string() == b"none" and string() == b"none" and string() == b""
    pos += 4  # number of keys
    string()  # public key
    private = string()
    pos, blob = 8, private  # the two check words
    assert string() == b"ssh-ed25519"
    string()  # public key bytes
    return string()[:32]
