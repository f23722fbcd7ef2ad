"""The token proxy end to end: zorv-headless --proxy on 127.0.0.1/[::1]:18787, a Python TLS server standing
in for the GitHub API host, and curl, openssl s_client and raw sockets as the clients. The commands the page
shows for trusting the proxy's CA are run as given, with curl, Python's ssl, certutil and (as root, in a
mount namespace of its own) update-ca-certificates as the clients that then trust it."""

import ctypes
import ctypes.util
import http.client
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from headless_client import EventStream, Headless  # noqa: E402

PORT = 18787
PASSWORD = "proxy-test-password-1"
SECRET = "ghs-REAL-secret-value-1"
DUMMY = "ghp_ZORV_PLACEHOLDER_NOT_A_SECRET"
UNAUTHORIZED = b"unauthorized\nno live grant; mint one with: zorv agent start --github <ITEM> --ttl 900\n"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_upstream_certs(d):
    """A test root and two leaves: one for the GitHub API host, one naming another host."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-subj", "/CN=Upstream Test Root", "-days", "2",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=d)
    for name, san in (("good", "api.github.com"), ("wrong", "wrong.example")):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", f"/CN={san}", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:{san}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=d)


# When a command the CA trust tests run is taken for hung: far past what any takes on two loaded cores
# (under 20 s at a load of three busy loops a core), since a slow machine is not what they test.
HUNG = 300
TICKET_LIFETIME = 4  # seconds: the GitHub stand-in's session tickets


def set_ticket_lifetime(ctx, seconds):
    """Python's ssl has no setter for a server's session timeout, which OpenSSL states as the lifetime of
    the tickets it gives: it is set on the SSL_CTX that CPython's context object holds as its first
    member. OpenSSL's default timeout read there first shows that the pointer is that context."""
    libssl = ctypes.CDLL(ctypes.util.find_library("ssl"))
    libssl.SSL_CTX_get_timeout.argtypes = [ctypes.c_void_p]
    libssl.SSL_CTX_get_timeout.restype = ctypes.c_long
    libssl.SSL_CTX_set_timeout.argtypes = [ctypes.c_void_p, ctypes.c_long]
    libssl.SSL_CTX_set_timeout.restype = ctypes.c_long
    pointer = ctypes.c_void_p.from_address(id(ctx) + object.__basicsize__).value
    if libssl.SSL_CTX_get_timeout(pointer) != 7200:
        raise AssertionError("the SSL_CTX of Python's context was not found")
    libssl.SSL_CTX_set_timeout(pointer, seconds)


class Upstream:
    """A TLS HTTP/1.1 server that records each request and echoes it back as JSON. Given `swap` (a
    certificate and key), it presents that certificate instead while `swapped` is set, still giving and
    taking tickets under its own keys and with its own lifetime."""

    def __init__(self, cert, key, swap=None, ticket_lifetime=None):
        self.requests = []
        self.swapped = False
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def handle_any(self):
                length = int(self.headers.get("content-length", "0"))
                body = self.rfile.read(length) if length else b""
                outer.requests.append({"method": self.command, "target": self.path,
                                       "headers": [(k.lower(), v) for k, v in self.headers.items()],
                                       "body": body})
                if self.path.endswith("/chunked"):
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.send_header("Keep-Alive", "timeout=5")
                    self.send_header("X-Upstream", "yes")
                    self.end_headers()
                    for part in (b"hello ", b"chunked ", b"world"):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")
                    return
                status = 500 if self.path.endswith("/fail") else 200
                out = json.dumps({"target": self.path}).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            do_GET = do_POST = do_PUT = handle_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        if swap:
            other = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            other.load_cert_chain(*swap)

            def choose(sock, _name, _ctx):
                if outer.swapped:
                    sock.context = other
            ctx.sni_callback = choose
        if ticket_lifetime:
            set_ticket_lifetime(ctx, ticket_lifetime)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def header(self, request, name):
        return [v for k, v in request["headers"] if k == name]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def listening():
    """The local addresses listening on the proxy port, as ss prints them."""
    out = subprocess.run(["ss", "-Hltn", f"sport = :{PORT}"], capture_output=True, text=True, check=True).stdout
    return sorted(line.split()[3] for line in out.splitlines() if line.strip())


def exchange(raw, timeout=10):
    """Sends raw bytes to the proxy and reads until it closes or stays quiet."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data, True
                data += chunk
        except socket.timeout:
            return data, False


def split_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], head, body


class ProxyEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zorv-proxy-")
        make_upstream_certs(cls.dir)
        cls.good = Upstream(os.path.join(cls.dir, "good.pem"), os.path.join(cls.dir, "good.key"),
                            swap=(os.path.join(cls.dir, "wrong.pem"), os.path.join(cls.dir, "wrong.key")),
                            ticket_lifetime=TICKET_LIFETIME)
        cls.wrong = Upstream(os.path.join(cls.dir, "wrong.pem"), os.path.join(cls.dir, "wrong.key"))
        cls.ca_dir = os.path.join(cls.dir, "mitm")
        os.environ["ZORV_MITM_CA_DIR"] = cls.ca_dir
        os.environ["ZORV_SKIP_MITM_TRUST"] = "1"
        cls.shell = Headless("--proxy", "--floor-kdf", "--vault", os.path.join(cls.dir, "vault.zorv"),
                             "--upstream", f"api.github.com=127.0.0.1:{cls.good.port}",
                             "--upstream", f"api.openai.com=127.0.0.1:{cls.wrong.port}",
                             "--upstream-ca", os.path.join(cls.dir, "ca.pem"))
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        item = cls.shell.ok("create_item", {"draft": {"kind": "api_key", "title": "GitHub token", "tags": [], "fields": [
            {"kind": "text", "name": "endpoint", "value": "https://api.github.com"},
            {"kind": "secret", "name": "token", "value": SECRET}]}})
        cls.item = item["id"]
        cls.mitm_ca = os.path.join(cls.ca_dir, "mitm-ca.pem")
        cls.stream = EventStream(cls.shell.port, cls.shell.token)

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        cls.shell.stop()
        cls.good.stop()
        cls.wrong.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def mint(self, service="github", alias="work"):
        return self.shell.control("POST", "grants/mint", {"item_id": self.item, "field": "token", "service": service,
                                                         "alias": alias, "ttl_secs": 600})

    def revoke(self, grant):
        self.shell.control("POST", "grants/revoke", {"handle": grant["handle"]})

    def uses(self):
        return [e for e in self.shell.control("GET", "grants/log")["events"] if e["op"] == "use"]

    def curl(self, url, *extra):
        return subprocess.run(["curl", "-sS", "--max-time", "20", "--proxy", f"http://127.0.0.1:{PORT}",
                               "--cacert", self.mitm_ca, "-w", "\n%{http_code}", *extra, url],
                              capture_output=True, text=True)

    def test_01_lock_and_unlock_close_and_reopen_both_listeners(self):
        self.assertEqual(listening(), ["127.0.0.1:18787", "[::1]:18787"])
        self.shell.control("POST", "lock", {"reason": "manual"})
        self.assertEqual(listening(), [], "the lock returns only once both listeners are closed")
        self.shell.ok("open_vault", {"password": PASSWORD})
        time.sleep(0.1)
        self.assertEqual(listening(), ["127.0.0.1:18787", "[::1]:18787"])
        # The CA files: modes 600, 600 and the directory 700.
        modes = [oct(os.stat(p).st_mode & 0o777) for p in
                 (self.mitm_ca, os.path.join(self.ca_dir, "mitm-ca-key.pem"), self.ca_dir)]
        self.assertEqual(modes, ["0o600", "0o600", "0o700"])

    def test_02_without_a_grant_connect_is_403_and_a_path_401(self):
        for target in (b"api.github.com:443", b"API.GitHub.com.:443", b"api.github.com:8443", b"example.org:443"):
            data, closed = exchange(b"CONNECT " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            status, head, body = split_response(data)
            self.assertEqual((status, body), (b"HTTP/1.1 403 Forbidden", b"refused\n"), target)
        data, _ = exchange(b"GET /github/work/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        status, head, body = split_response(data)
        self.assertEqual(status, b"HTTP/1.1 401 Unauthorized")
        self.assertEqual(body, UNAUTHORIZED)
        self.assertEqual(len(body), 86)
        self.assertIn(b"content-type: text/plain; charset=utf-8", head)
        data, _ = exchange(b"GET http://api.github.com/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(split_response(data)[2], b"refused")

    def test_03_curl_through_the_tunnel_carries_the_real_secret(self):
        grant = self.mint()
        self.assertEqual(grant["endpoint"], "http://127.0.0.1:18787/github/work")
        before = len(self.good.requests)
        uses_before = len(self.uses())
        r = self.curl("https://api.github.com/echo?a=1&b=2", "-H", f"Authorization: Bearer {DUMMY}",
                      "-H", f"X-Api-Key: key={DUMMY}", "-H", "Host: evil.example")
        self.assertEqual(r.stdout.rsplit("\n", 1)[1], "200", r.stderr)
        self.assertEqual(json.loads(r.stdout.rsplit("\n", 1)[0]), {"target": "https://api.github.com/echo?a=1&b=2"})
        self.assertEqual(len(self.good.requests), before + 1)
        req = self.good.requests[-1]
        self.assertEqual(self.good.header(req, "authorization"), [f"Bearer {SECRET}"])
        self.assertEqual(self.good.header(req, "x-api-key"), [f"key={SECRET}"])
        self.assertEqual(self.good.header(req, "host"), ["api.github.com"])
        uses = self.uses()
        self.assertEqual(len(uses), uses_before + 1)
        self.assertEqual((uses[-1]["dest_host"], uses[-1]["status"], uses[-1]["alias"]),
                         ("api.github.com", "attached", "work"))

        # A chunked upstream answer arrives whole, without its hop-by-hop headers.
        r = self.curl("https://api.github.com/chunked", "-i")
        self.assertIn("hello chunked world", r.stdout)
        head = r.stdout.split("\r\n\r\n")[0].lower()
        self.assertIn("x-upstream: yes", head)
        self.assertNotIn("transfer-encoding", head)
        self.assertNotIn("keep-alive", head)
        # An upstream 500 is passed on as it is.
        self.assertEqual(self.curl("https://api.github.com/fail").stdout.rsplit("\n", 1)[1], "500")

    def test_04_path_routed_requests_and_refusals(self):
        self.mint()
        before = len(self.good.requests)
        data, _ = exchange(b"POST /GitHub/work/v1/x?q=1 HTTP/1.1\r\nHost: evil\r\nAuthorization: Bearer " +
                           DUMMY.encode() + b"\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody")
        status, head, body = split_response(data)
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        req = self.good.requests[-1]
        self.assertEqual((req["method"], req["target"], req["body"]), ("POST", "https://api.github.com/v1/x?q=1", b"body"))
        self.assertEqual(self.good.header(req, "authorization"), [f"Bearer {SECRET}"])

        # Content-Length with Transfer-Encoding: 400 and the connection closes.
        data, closed = exchange(b"POST /github/work/x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        self.assertEqual(split_response(data)[0], b"HTTP/1.1 400 Bad Request")
        self.assertEqual(split_response(data)[2], b"refused")
        self.assertTrue(closed)

        # An escaped CR LF in the rest: 502 after the use was logged, nothing reaches the upstream.
        uses = len(self.uses())
        count = len(self.good.requests)
        data, _ = exchange(b"GET /github/work/a%0d%0aX-Evil:%201 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(split_response(data)[0], b"HTTP/1.1 502 Bad Gateway")
        self.assertEqual(split_response(data)[2], b"upstream")
        self.assertEqual(len(self.good.requests), count)
        self.assertEqual(len(self.uses()), uses + 1)
        self.assertEqual(len(self.good.requests), before + 1)

    def test_05_an_upstream_certificate_for_another_name_is_502(self):
        self.mint("openai", "x")
        count = len(self.wrong.requests)
        data, _ = exchange(b"GET /openai/x/v1/models HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(split_response(data)[:3:2], (b"HTTP/1.1 502 Bad Gateway", b"upstream"))
        self.assertEqual(len(self.wrong.requests), count)

    def tunnel(self, server_name="api.github.com"):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        s.sendall(b"CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n")
        answer = b""
        while not answer.endswith(b"\r\n\r\n"):
            answer += s.recv(1)
        self.assertEqual(answer, b"HTTP/1.1 200 OK\r\n\r\n")
        ctx = ssl.create_default_context(cafile=self.mitm_ca)
        ctx.check_hostname = server_name is not None
        return ctx.wrap_socket(s, server_hostname=server_name)

    def read_response(self, tls):
        data = b""
        while b"\r\n\r\n" not in data:
            data += tls.recv(65536)
        head, _, body = data.partition(b"\r\n\r\n")
        length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
        while len(body) < length:
            body += tls.recv(65536)
        return head.split(b"\r\n")[0], body

    def test_06_grant_revoked_between_two_requests_on_one_tunnel(self):
        grant = self.mint()
        tls = self.tunnel()
        self.assertEqual(tls.selected_alpn_protocol(), None)
        request = b"GET /echo HTTP/1.1\r\nHost: api.github.com\r\n\r\n"
        tls.sendall(request)
        self.assertEqual(self.read_response(tls)[0], b"HTTP/1.1 200 OK")
        self.revoke(grant)
        tls.sendall(request)
        self.assertEqual(self.read_response(tls), (b"HTTP/1.1 401 Unauthorized", UNAUTHORIZED))
        self.mint()
        tls.sendall(request)
        self.assertEqual(self.read_response(tls)[0], b"HTTP/1.1 200 OK")
        tls.close()

    def test_07_leaf_follows_the_connect_host_and_alpn_is_http11_only(self):
        self.mint()
        base = ["openssl", "s_client", "-proxy", f"127.0.0.1:{PORT}", "-connect", "api.github.com:443",
                "-CAfile", self.mitm_ca, "-verify_return_error"]
        out = subprocess.run(base + ["-servername", "other.invalid", "-brief"], input="", capture_output=True,
                             text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Peer certificate: CN = api.github.com", out.stderr)
        out = subprocess.run(base + ["-alpn", "h2", "-brief"], input="", capture_output=True, text=True, timeout=20)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("no application protocol", out.stdout + out.stderr)
        out = subprocess.run(base + ["-alpn", "h2,http/1.1", "-brief"], input="", capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_10_connect_with_the_tls_hello_in_the_same_packet(self):
        """A client that sends its TLS hello right behind the CONNECT, without waiting for the 200: the
        answer comes, and the hello is the start of the tunnel."""
        self.mint()
        ctx = ssl.create_default_context(cafile=self.mitm_ca)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(incoming, outgoing, server_hostname="api.github.com")
        with self.assertRaises(ssl.SSLWantReadError):
            tls.do_handshake()
        hello = outgoing.read()
        self.assertTrue(hello.startswith(b"\x16\x03"))  # a handshake record
        s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        s.sendall(b"CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n" + hello)
        data = b""
        while not data.startswith(b"HTTP/1.1 200 OK\r\n\r\n"):
            chunk = s.recv(65536)
            self.assertTrue(chunk, f"closed after {data!r}")
            data += chunk
            self.assertTrue(b"HTTP/1.1 200 OK\r\n\r\n".startswith(data[:19]), data)
        incoming.write(data[len(b"HTTP/1.1 200 OK\r\n\r\n"):])

        def pump(step):
            while True:
                try:
                    result = step()
                    s.sendall(outgoing.read())
                    return result
                except ssl.SSLWantReadError:
                    s.sendall(outgoing.read())
                    chunk = s.recv(65536)
                    if not chunk:
                        incoming.write_eof()
                    incoming.write(chunk)

        pump(tls.do_handshake)
        self.assertEqual(tls.getpeercert()["subject"], ((("commonName", "api.github.com"),),))
        before = len(self.good.requests)
        pump(lambda: tls.write(b"GET /early HTTP/1.1\r\nHost: api.github.com\r\nConnection: close\r\n\r\n"))
        answer = b""
        while b"\r\n\r\n" not in answer or not answer.endswith(b"}"):
            answer += pump(lambda: tls.read(65536))
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer)
        self.assertEqual(len(self.good.requests), before + 1)
        self.assertEqual(self.good.header(self.good.requests[-1], "authorization"), [f"Bearer {SECRET}"])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to connect as another user")
    def test_08_another_users_process_is_refused(self):
        self.mint()
        uses = len(self.uses())
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                os.setgid(65534)
                os.setuid(65534)
                data, _ = exchange(b"GET /github/work/echo HTTP/1.1\r\nHost: x\r\n\r\n")
                os.write(w, data)
            finally:
                os._exit(0)
        os.close(w)
        data = b""
        while chunk := os.read(r, 65536):
            data += chunk
        os.close(r)
        os.waitpid(pid, 0)
        self.assertEqual(split_response(data)[:3:2], (b"HTTP/1.1 403 Forbidden", b"refused\n"))
        self.assertEqual(len(self.uses()), uses)

    def grant_request(self, body):
        data, _ = exchange(b"POST /v1/request?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                           % len(body) + body)
        status, _, answer = split_response(data)
        return status.split(b" ")[1].decode(), answer

    def test_09_grant_requests_are_queued_up_to_eight(self):
        requests = lambda: [e for e in self.shell.control("GET", "grants/log")["events"] if e["op"] == "request"]
        page_signals = lambda: [e for e in self.stream.drain() if e[0] == "zorv://grant-request"]
        listed = lambda: [(r["service"], r["alias"]) for r in self.shell.ok("list_grant_requests")]
        self.stream.drain()
        before = len(requests())
        self.assertEqual(self.grant_request(b"nope:work"), ("400", b"refused\n"))
        self.assertEqual(self.grant_request(b'"'), ("400", b"refused\n"))
        self.assertEqual(page_signals(), [])
        self.assertEqual(self.grant_request(b'\n\n "github:q1" \n'), ("200", b"queued\n"))
        self.assertEqual(len(requests()), before + 1)
        self.assertEqual(requests()[-1]["alias"], "q1")
        # The page hears of it on its event stream and finds it in its list.
        self.assertEqual(page_signals(), [("zorv://grant-request", {})])
        self.assertEqual(listed(), [("github", "q1")])
        # A repeat of a pending scope is answered the same, with no second event.
        self.assertEqual(self.grant_request(b"github:q1"), ("200", b"queued\n"))
        self.assertEqual(len(requests()), before + 1)
        self.assertEqual(page_signals(), [])
        for n in range(2, 9):
            self.assertEqual(self.grant_request(b"github:q%d" % n), ("200", b"queued\n"))
        self.assertEqual(page_signals(), [("zorv://grant-request", {})] * 7)
        self.assertEqual(self.grant_request(b"github:q9"), ("429", b"too many\n"))
        self.assertEqual(len(requests()), before + 8)
        self.assertEqual(page_signals(), [])
        self.assertEqual(len(listed()), 8)
        # A body announced over 4 KiB is refused before it is read.
        data, closed = exchange(b"POST /v1/request HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n")
        self.assertEqual(split_response(data)[:3:2], (b"HTTP/1.1 400 Bad Request", b"refused\n"))
        self.assertTrue(closed)

    def proxied(self, alias, count):
        """`count` path-routed requests under `alias` on kept-alive connections; their statuses."""
        statuses = []
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=20)
        for n in range(count):
            for attempt in (0, 1):
                try:
                    conn.request("GET", f"/github/{alias}/echo?n={n}", headers={"Authorization": f"Bearer {DUMMY}"})
                    response = conn.getresponse()
                    response.read()
                    statuses.append(response.status)
                    break
                except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=20)
                    if attempt:
                        raise
        conn.close()
        return statuses

    def tunnelled_status(self):
        """One request in a tunnel of its own; the status line of its answer."""
        tls = self.tunnel()
        try:
            tls.sendall(b"GET /echo HTTP/1.1\r\nHost: api.github.com\r\nAuthorization: Bearer " + DUMMY.encode() +
                        b"\r\nConnection: close\r\n\r\n")
            data = b""
            while b"\r\n" not in data:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data.split(b"\r\n")[0]
        finally:
            tls.close()

    def test_12_resumption_ends_at_the_first_tickets_lifetime(self):
        # The upstream's tickets state its short lifetime.
        ctx = ssl.create_default_context(cafile=os.path.join(self.dir, "ca.pem"))
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", self.good.port), timeout=10),
                             server_hostname="api.github.com") as tls:
            tls.sendall(b"GET /probe HTTP/1.1\r\nHost: api.github.com\r\nConnection: close\r\n\r\n")
            while tls.recv(65536):
                pass
            self.assertEqual(tls.session.ticket_lifetime_hint, TICKET_LIFETIME)

        # Full handshakes over two rounds of the proxy's client contexts (one per processor, at most
        # eight): each keeps sessions of the good certificate.
        self.mint()
        rounds = 16
        self.assertEqual(self.proxied("work", rounds), [200] * rounds)
        primed = time.monotonic()

        # The upstream presents a certificate for another name under the same ticket keys.
        self.good.swapped = True
        self.addCleanup(setattr, self.good, "swapped", False)
        with socket.create_connection(("127.0.0.1", self.good.port), timeout=10) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ctx.wrap_socket(raw, server_hostname="api.github.com")

        # Requests without a pause: each resumed connection brings fresh tickets, but once the first
        # tickets' lifetime has passed (a second more for OpenSSL's whole seconds) every one runs a full
        # handshake, which refuses the certificate.
        ends = primed + TICKET_LIFETIME + 1.1
        reached = None  # the requests the upstream had when the first one past the lifetime went out
        late = []
        while len(late) < 2 * rounds:
            if reached is None and time.monotonic() >= ends:
                reached = len(self.good.requests)
            answers = [split_response(exchange(b"GET /github/work/echo HTTP/1.1\r\nHost: x\r\nConnection: close"
                                               b"\r\nAuthorization: Bearer " + DUMMY.encode() + b"\r\n\r\n")[0])[0],
                       self.tunnelled_status()]
            if reached is not None:
                late.extend(answers)
        self.assertEqual(late, [b"HTTP/1.1 502 Bad Gateway"] * len(late))
        self.assertEqual(len(self.good.requests), reached)

    def test_11_the_grant_log_keeps_its_newest_thousand_beside_400_logins(self):
        # The vault made by create_vault gets 400 logins: the log then used to fill it after about
        # 190 events, and every later request went out unlogged with no item saved any more.
        rows = "name,url,username,password\n" + "".join(
            f"login {i},https://l{i}.example,user{i},pw-{i}-{'x' * 40}\n" for i in range(400))
        csv_path = os.path.join(self.dir, "logins.csv")
        with open(csv_path, "w") as f:
            f.write(rows)
        self.shell.control("POST", "open-panel", {"answers": [csv_path]})
        preview = self.shell.ok("parse_import_preview", {"format": "chrome", "password": None, "withKeyfile": False,
                                                         "reuseFile": False})
        self.assertEqual(self.shell.ok("execute_import", {"previewId": preview["preview_id"],
                                                          "resolution": {"duplicates": "skip"}})["added"], 400)
        log = lambda: self.shell.control("GET", "grants/log")["events"]
        before = len(log())
        self.assertLess(before, 100)

        self.mint(alias="first")
        statuses = self.proxied("first", 600)
        self.assertEqual(statuses, [200] * 600)
        self.assertEqual(len(log()), before + 601, "every event is kept below the cap")
        statuses += self.proxied("first", 900)
        self.mint(alias="second")
        statuses += self.proxied("second", 500)
        self.assertEqual(statuses, [200] * 2000)

        # The newest thousand: the last 499 uses of the first grant, the second's mint, its 500 uses.
        events = log()
        self.assertEqual(len(events), 1000)
        shape = [(e["op"], e["alias"]) for e in events]
        self.assertEqual(shape, [("use", "first")] * 499 + [("mint", "second")] + [("use", "second")] * 500)
        self.assertTrue(all(e["status"] == "attached" for e in events if e["op"] == "use"))
        # Items still save, and the file holds what the state shows.
        self.shell.ok("create_item", {"draft": {"kind": "login", "title": "after the burst", "tags": [], "fields": []}})
        with open(os.path.join(self.dir, "reader-password"), "w") as f:
            f.write(PASSWORD)
        reading = json.loads(subprocess.run(
            [sys.executable, os.path.join(os.path.dirname(__file__), "vault_reader.py"),
             os.path.join(self.dir, "vault.zorv"), os.path.join(self.dir, "reader-password")],
            capture_output=True, text=True, check=True).stdout)
        self.assertEqual(reading["opens"], "maintainer")
        self.assertEqual(len(reading["grant_log"]), 1000)
        self.assertEqual([(e["op"], e.get("alias")) for e in reading["grant_log"]], shape)
        self.assertEqual(len(reading["titles"]), 402)
        self.assertEqual(reading["titles"][-1], "after the burst")


class CaTrustInstructions(unittest.TestCase):
    """Nothing trusts the proxy's CA until one of the shown commands has run; a proxy grant announces the
    instructions to the page until it has shown them."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zorv-ca-trust-")
        make_upstream_certs(cls.dir)
        cls.good = Upstream(os.path.join(cls.dir, "good.pem"), os.path.join(cls.dir, "good.key"))
        # A folder name the commands must quote for the shell.
        cls.ca_dir = os.path.join(cls.dir, "it's the $CA dir")
        env = dict(os.environ, ZORV_MITM_CA_DIR=cls.ca_dir)
        env.pop("ZORV_SKIP_MITM_TRUST", None)
        cls.shell = Headless("--proxy", "--floor-kdf", "--vault", os.path.join(cls.dir, "vault.zorv"),
                             "--upstream", f"api.github.com=127.0.0.1:{cls.good.port}",
                             "--upstream-ca", os.path.join(cls.dir, "ca.pem"), env=env)
        cls.stream = EventStream(cls.shell.port, cls.shell.token)
        cls.shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        cls.item = cls.shell.ok("create_item", {"draft": {"kind": "api_key", "title": "GitHub token", "tags": [],
                                                          "fields": [{"kind": "secret", "name": "token",
                                                                      "value": SECRET}]}})["id"]
        cls.cert = os.path.join(cls.ca_dir, "mitm-ca.pem")

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        cls.shell.stop()
        cls.good.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def mint(self):
        return self.shell.control("POST", "grants/mint", {"item_id": self.item, "field": "token",
                                                         "service": "github", "alias": "work", "ttl_secs": 600})

    def announced(self):
        return [e for e in self.stream.drain(0.5) if e[0] == "zorv://proxy-ca-trust"]

    def run_shown(self, command, then, env=None):
        """The shown command, pasted into bash as it is, then the client."""
        return subprocess.run(["bash", "-c", command + " && " + then], capture_output=True, text=True,
                              env=env, timeout=HUNG)

    def test_1_a_proxy_grant_announces_the_instructions_until_they_were_shown(self):
        self.stream.drain(0.3)
        trust = self.shell.ok("proxy_ca_trust")
        fingerprint = subprocess.run(["openssl", "x509", "-in", self.cert, "-noout", "-fingerprint", "-sha256"],
                                     capture_output=True, text=True, check=True).stdout.strip().split("=")[1]
        self.assertEqual((trust["cert_path"], trust["fingerprint"], trust["shown"]), (self.cert, fingerprint, False))
        self.assertFalse(os.path.exists(os.path.join(self.ca_dir, "mitm-ca.trusted")), "nothing claims trust")
        for _ in range(2):
            self.mint()
            self.assertEqual(self.announced(), [("zorv://proxy-ca-trust", {})])
        self.assertIsNone(self.shell.ok("mark_proxy_ca_shown"))
        self.assertTrue(self.shell.ok("proxy_ca_trust")["shown"])
        self.mint()
        self.assertEqual(self.announced(), [])

    def test_2_without_a_shown_command_no_client_trusts_the_proxy(self):
        self.mint()
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "--proxy", f"http://127.0.0.1:{PORT}",
                            "https://api.github.com/echo"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 60, r.stderr)

    def test_3_curl_and_openssl_programs_trust_it_through_their_commands(self):
        self.mint()
        commands = self.shell.ok("proxy_ca_trust")["commands"]
        r = self.run_shown(commands["curl"] + f" -sS --max-time 20 --proxy http://127.0.0.1:{PORT}"
                           " https://api.github.com/echo", "true")
        self.assertEqual((r.returncode, json.loads(r.stdout)), (0, {"target": "https://api.github.com/echo"}), r.stderr)
        # A program on Python's ssl (OpenSSL's default paths) started from the shell the command ran in.
        client = os.path.join(self.dir, "client.py")
        with open(client, "w") as f:
            f.write("import urllib.request as u\n"
                    f"opener = u.build_opener(u.ProxyHandler({{'https': 'http://127.0.0.1:{PORT}'}}))\n"
                    "print(opener.open('https://api.github.com/env', timeout=20).read().decode())\n")
        r = self.run_shown(commands["env"], f"/usr/bin/python3 {client}")
        self.assertEqual((r.returncode, json.loads(r.stdout)), (0, {"target": "https://api.github.com/env"}), r.stderr)
        r = subprocess.run(["/usr/bin/python3", client], capture_output=True, text=True, timeout=HUNG)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("CERTIFICATE_VERIFY_FAILED", r.stderr)

    def test_4_the_nss_command_makes_a_database_that_trusts_it(self):
        home = tempfile.mkdtemp(dir=self.dir)
        commands = self.shell.ok("proxy_ca_trust")["commands"]
        env = dict(os.environ, HOME=home)
        listed = "certutil -d \"sql:$HOME/.pki/nssdb\" -L -n 'Zorv Agent CA' -a"
        r = self.run_shown(commands["nss"], listed, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.cert) as f:
            self.assertEqual(r.stdout.split(), f.read().split())
        trust = subprocess.run(["certutil", "-d", f"sql:{home}/.pki/nssdb", "-L"], capture_output=True, text=True,
                               check=True).stdout
        self.assertRegex(trust, r"Zorv Agent CA\s+C,,")
        # Run again it changes nothing and still succeeds.
        self.assertEqual(self.run_shown(commands["nss"], listed, env=env).returncode, 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("update-ca-certificates"),
                         "the system store is tried as root in a mount namespace of its own")
    def test_5_the_system_command_makes_the_system_store_trust_it(self):
        self.mint()
        commands = self.shell.ok("proxy_ca_trust")["commands"]
        bin_dir = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(bin_dir, "sudo"), "w") as f:
            f.write('#!/bin/sh\nexec "$@"\n')  # root already
        os.chmod(os.path.join(bin_dir, "sudo"), 0o755)
        # The store's folders become private copies for this namespace alone; no hook runs. The list of
        # the distribution's authorities to build in is empty here, so that update-ca-certificates builds
        # the store from the local certificates alone: the full list is most of its work, which took past
        # two minutes on a loaded machine.
        script = """set -e
for d in /etc/ssl/certs /usr/local/share/ca-certificates; do
  copy=$(mktemp -d); cp -a "$d"/. "$copy"/; mount -t tmpfs tmpfs "$d"; cp -a "$copy"/. "$d"/
done
mount -t tmpfs tmpfs /etc/ca-certificates/update.d
none=$(mktemp); mount --bind "$none" /etc/ca-certificates.conf
""" + f"PATH={bin_dir}:$PATH; " + commands["system"] + f"""
echo "mode $(stat -c %a /usr/local/share/ca-certificates/zorv-agent-ca.crt)"
echo "body $(curl -sS --max-time 20 --proxy http://127.0.0.1:{PORT} https://api.github.com/system)"
"""
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c", script],
                           capture_output=True, text=True, timeout=HUNG)
        self.assertEqual(r.returncode, 0, r.stderr)
        said = dict(line.split(" ", 1) for line in r.stdout.splitlines() if line.startswith(("mode ", "body ")))
        # Readable by every user's programs through /etc/ssl/certs.
        self.assertEqual(said["mode"], "644")
        self.assertEqual(json.loads(said["body"]), {"target": "https://api.github.com/system"})
        # Outside the namespace nothing changed.
        self.assertFalse(os.path.exists("/usr/local/share/ca-certificates/zorv-agent-ca.crt"))


if __name__ == "__main__":
    unittest.main()
