"""A fake Vellumcrest server for the end-to-end tests: loopback only, with a bounded lifetime
and request count. Each test scripts its answers per method and path; every request is recorded.
It also serves the fake agents' archives under /payloads/."""

import json
import pathlib
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Answer:
    """STATUS with BODY; with declare_length=False the body's length is not sent and the
    connection ends the body, as a server that streams does."""

    def __init__(self, status, body=None, headers=None, declare_length=True):
        self.status = status
        self.declare_length = declare_length
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = {"Content-Type": "application/json", **(headers or {})}
        elif isinstance(body, str):
            body = body.encode()
        self.body = body or b""
        self.headers = headers or {}


class FakeServer:
    def __init__(self, port, payloads, lifetime=300, max_requests=400):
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

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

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

    def _handle(self, handler, method):
        parsed = urllib.parse.urlsplit(handler.path)
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        with self._lock:
            if len(self.requests) >= self.max_requests:
                handler.close_connection = True
                return
            self.requests.append({"method": method, "path": parsed.path, "query": parsed.query,
                                  "headers": {name.lower(): value for name, value in handler.headers.items()},
                                  "body": body.decode("utf-8", "replace")})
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

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server._handle(self, "GET")

            def do_POST(self):
                server._handle(self, "POST")

            def log_message(self, *args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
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
