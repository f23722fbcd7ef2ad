"""Peers of the updater tests: a certificate authority and leaf made by `openssl req`, minisign keys and
signatures, and a Python http.server behind ssl on 127.0.0.1 whose answers each test sets."""

import base64
import http.server
import os
import socket
import ssl
import subprocess
import threading


def run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(directory, name):
    """{name}-ca.pem with its key {name}-ca.key."""
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", f"{name}-ca.key", "-out", f"{name}-ca.pem", "-days", "2", "-subj", f"/CN=Test CA {name}",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
        cwd=directory)
    return os.path.join(directory, f"{name}-ca.pem")


def make_leaf(directory, ca_name, name, san="IP:127.0.0.1,DNS:localhost"):
    """A server certificate {name}.pem and key {name}.key issued by {ca_name}-ca for `san`."""
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}", cwd=directory)
    with open(os.path.join(directory, f"{name}-ext.cnf"), "w") as f:
        f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca_name}-ca.pem", "-CAkey", f"{ca_name}-ca.key",
        "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}-ext.cnf", cwd=directory)
    return os.path.join(directory, f"{name}.pem"), os.path.join(directory, f"{name}.key")


class Minisign:
    """A minisign key pair in `directory`."""

    def __init__(self, directory, name):
        self.pub = os.path.join(directory, f"{name}.pub")
        self.key = os.path.join(directory, f"{name}.key")
        run("minisign", "-G", "-W", "-p", self.pub, "-s", self.key)

    def pubkey_base64(self):
        with open(self.pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, path, trusted_comment, legacy=False):
        """The base64 of the signature text, as the release feed carries it."""
        sig = path + ".minisig"
        run("minisign", "-S", *(["-l"] if legacy else []), "-s", self.key, "-m", path, "-x", sig,
            "-t", trusted_comment)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()


class Route:
    """One answer: status, content type, body, and how the body goes out ("length", "chunked", "short":
    a Content-Length above the body, "huge": a Content-Length of 300 MiB then the body repeated)."""

    def __init__(self, body=b"", status=200, content_type="application/octet-stream", framing="length",
                 location=None):
        self.body, self.status, self.content_type = body, status, content_type
        self.framing, self.location = framing, location


class FeedServer:
    """An HTTPS server on 127.0.0.1 answering GET from a table of routes; other paths get 404."""

    def __init__(self, cert, key):
        self.routes = {}
        self.requests = []
        self.bytes_sent = {}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                route = outer.routes.get(self.path)
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    return
                self.send_response(route.status)
                self.send_header("Content-Type", route.content_type)
                self.send_header("Connection", "close")
                if route.location:
                    self.send_header("Location", route.location)
                sent = 0
                try:
                    if route.framing == "chunked":
                        self.send_header("Transfer-Encoding", "chunked")
                        self.end_headers()
                        for i in range(0, len(route.body), 50000):
                            block = route.body[i:i + 50000]
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                            sent += len(block)
                        self.wfile.write(b"0\r\n\r\n")
                    elif route.framing == "short":
                        self.send_header("Content-Length", str(len(route.body) + 1000))
                        self.end_headers()
                        self.wfile.write(route.body)
                        sent = len(route.body)
                    elif route.framing == "huge":
                        self.send_header("Content-Length", str(300 * 1024 * 1024))
                        self.end_headers()
                        for _ in range(300):
                            self.wfile.write(route.body)
                            sent += len(route.body)
                    else:
                        self.send_header("Content-Length", str(len(route.body)))
                        self.end_headers()
                        self.wfile.write(route.body)
                        sent = len(route.body)
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
                outer.bytes_sent[self.path] = sent
                self.close_connection = True

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def closed_port():
    """A loopback port nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
