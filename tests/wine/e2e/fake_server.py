"""A fake Vellumcrest server for the end-to-end tests: loopback only, with a bounded lifetime
and request count. Each test scripts its answers per method and path; every request is recorded.
It also serves the fake agents' archives under /payloads/.

Given test certificates, the same port speaks HTTPS too (TLS 1.2, the only version Wine's TLS
completes), told apart from plain HTTP by the first byte a client sends. Every connection is
recorded with its handshake, so a test can tell a refused certificate (a handshake and no
request) from a request that was made."""

import json
import pathlib
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Answer:
    """STATUS with BODY; with declare_length=False the body's length is not sent and the
    connection ends the body, as a server that streams does. AFTER, if given, is called once the
    answer has been sent (to change the certificate between two requests, for one)."""

    def __init__(self, status, body=None, headers=None, after=None, declare_length=True):
        self.status = status
        self.after = after
        self.declare_length = declare_length
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = {"Content-Type": "application/json", **(headers or {})}
        elif isinstance(body, str):
            body = body.encode()
        self.body = body or b""
        self.headers = headers or {}


TLS_HANDSHAKE_RECORD = 0x16


class FakeServer:
    def __init__(self, port, payloads, lifetime=300, max_requests=400, certificates=None, certificate="good"):
        """PORT 0 takes a free port. CERTIFICATES (certificates.TestCertificates) adds HTTPS;
        CERTIFICATE names the leaf presented."""
        self.port = port
        self.payloads = pathlib.Path(payloads)
        self.lifetime = lifetime
        self.max_requests = max_requests
        self.requests = []
        self._answers = {}
        self._lock = threading.Lock()
        self._server = None
        self._thread = None
        self._timer = None
        self.connections = []
        self._contexts = {}
        self.certificate = certificate
        if certificates is not None:
            certificates.ensure()
            for name in certificates.chains():
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.minimum_version = ssl.TLSVersion.TLSv1_2
                context.maximum_version = ssl.TLSVersion.TLSv1_2
                context.load_cert_chain(certificates.chain(name), certificates.key)
                self._contexts[name] = context

    @property
    def base(self):
        """The server as the tests' installers reach it: over HTTPS when it has certificates."""
        return self.https_base if self._contexts else self.http_base

    @property
    def http_base(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def https_base(self):
        return f"https://localhost:{self.port}"

    def use_certificate(self, name):
        """Presents the leaf NAME from the next handshake on."""
        with self._lock:
            if name not in self._contexts:
                raise ValueError(f"no certificate {name}")
            self.certificate = name

    def tls_connections(self):
        with self._lock:
            return [connection for connection in self.connections if connection["tls"]]

    def answer(self, method, path, *answers):
        """Scripts the answers to METHOD PATH (without query): given in order, the last repeats."""
        with self._lock:
            self._answers[(method, path)] = list(answers)

    def requests_to(self, method, path):
        with self._lock:
            return [request for request in self.requests if request["method"] == method and request["path"] == path]

    def _next_answer(self, method, path):
        with self._lock:
            queue = self._answers.get((method, path))
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def _open_connection(self, handler):
        """Records the connection and, when its first byte starts a TLS handshake, completes the
        handshake with the current certificate; a failed handshake ends the connection."""
        connection = {"tls": False, "certificate": None, "handshake": None, "requests": 0}
        handler.connection_record = connection
        with self._lock:
            if len(self.connections) >= self.max_requests:
                raise ConnectionAbortedError("the fake server takes no more connections")
            self.connections.append(connection)
            certificate = self.certificate
            context = self._contexts.get(certificate)
        raw = handler.request
        raw.settimeout(30)
        try:
            first = raw.recv(1, socket.MSG_PEEK)
        except OSError as error:
            connection["handshake"] = f"no data: {error}"
            raise
        if context is None or first[:1] != bytes([TLS_HANDSHAKE_RECORD]):
            return
        connection["tls"] = True
        connection["certificate"] = certificate
        try:
            handler.request = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as error:
            connection["handshake"] = f"failed: {error}"
            raise
        connection["handshake"] = "completed"

    def _handle(self, handler, method):
        parsed = urllib.parse.urlsplit(handler.path)
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        with self._lock:
            if len(self.requests) >= self.max_requests:
                handler.close_connection = True
                return
            connection = getattr(handler, "connection_record", None)
            if connection is not None:
                connection["requests"] += 1
            self.requests.append({"method": method, "path": parsed.path, "query": parsed.query,
                                  "headers": {name.lower(): value for name, value in handler.headers.items()},
                                  "body": body.decode("utf-8", "replace"),
                                  "tls": bool(connection and connection["tls"])})
        answer = self._next_answer(method, parsed.path)
        if answer is None and method == "GET" and parsed.path.startswith("/payloads/"):
            archive = self.payloads / parsed.path.rsplit("/", 1)[1]
            answer = Answer(200, archive.read_bytes(), {"Content-Type": "application/zip"}) if archive.is_file() else None
        if answer is None:
            answer = Answer(404, {"code": "not_found"})
        handler.send_response(answer.status)
        for name, value in answer.headers.items():
            handler.send_header(name, value)
        if answer.declare_length:
            handler.send_header("Content-Length", str(len(answer.body)))
        else:
            handler.send_header("Connection", "close")
            handler.close_connection = True
        handler.end_headers()
        if method != "HEAD":
            try:
                handler.wfile.write(answer.body)
            except OSError:
                # A client that stops reading part-way (a download over its bound) is no error.
                pass
        if answer.after is not None:
            handler.wfile.flush()
            answer.after()

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # An idle or stalled connection does not hold its thread past the server's bounds.
            timeout = 30

            def setup(self):
                server._open_connection(self)
                super().setup()

            def finish(self):
                try:
                    super().finish()
                finally:
                    # The server closes the socket it accepted; a TLS socket made from it is ours.
                    if isinstance(self.request, ssl.SSLSocket):
                        self.request.close()

            def do_GET(self):
                server._handle(self, "GET")

            def do_POST(self):
                server._handle(self, "POST")

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A refused handshake or a client that went away is recorded, not printed.
                if not isinstance(sys.exc_info()[1], OSError):
                    super().handle_error(request, client_address)

        self._server = Server(("127.0.0.1", self.port), Handler)
        self.port = self._server.server_address[1]
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        # However a test ends, the server does not outlive its lifetime.
        self._timer = threading.Timer(self.lifetime, self._server.shutdown)
        self._timer.daemon = True
        self._timer.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._timer.cancel()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
