"""A small HTTP server on 127.0.0.1 for the install script's tests.

Usage: loopback-server.py ROOT LOG [CERTIFICATE]

With CERTIFICATE (a PEM file holding the certificate and its key) it speaks HTTPS instead.

Serves the files under ROOT. A request whose path is named in ROOT/routes.json gets the answer
written there instead: {"/path": {"status": 503, "body": "...", "content_type": "...",
"location": "..."}}, or
{"/path": {"hang": true}}: the request is read and never answered, the connection held until
the client gives up (for a client's time-out); or {"/path": {"stream": N}}: N bytes of answer
without a declared length, ended by closing the connection (for a download that runs on); or
{"/path": {"stall": N}}: the headers, declaring a larger length, and N bytes, then nothing more,
the connection held until the client leaves (for a download that stops mid-body); or
{"/path": {"chunked": N}}: N bytes in chunks, without a declared length and without the last
chunk, the connection held until the client leaves (for a client that must stop reading on its
own). "stall" and "chunked" take a "status" too.
Every request is appended to LOG as one JSON line (method, path, headers, body) before it is
answered, so a test that has its answer also finds it logged. Prints the port it listens on.
"""

import http.server
import json
import os
import ssl
import sys


def main() -> None:
    root, log_path = sys.argv[1], sys.argv[2]

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def _record(self) -> None:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body}
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

        def _hold_until_client_leaves(self) -> None:
            self.close_connection = True
            self.connection.settimeout(120)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass

        def _stream(self, length: int) -> None:
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.end_headers()
            chunk = b"\0" * 65536
            try:
                while length > 0:
                    self.wfile.write(chunk[:min(length, len(chunk))])
                    length -= len(chunk)
            except OSError:
                pass

        def _stall(self, length: int, status: int) -> None:
            self.send_response(status)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(length * 10))
            self.end_headers()
            self.wfile.write(b"\0" * length)
            self.wfile.flush()
            self._hold_until_client_leaves()

        def _chunked(self, length: int, status: int) -> None:
            self.protocol_version = "HTTP/1.1"
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b" " * 65536
            try:
                while length > 0:
                    part = chunk[:min(length, len(chunk))]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    length -= len(part)
                self.wfile.flush()
            except OSError:
                return
            self._hold_until_client_leaves()

        def _answer_from_routes(self) -> bool:
            try:
                with open(os.path.join(root, "routes.json"), encoding="utf-8") as routes_file:
                    routes = json.load(routes_file)
            except FileNotFoundError:
                return False
            route = routes.get(self.path)
            if route is None:
                return False
            if route.get("hang"):
                self._hold_until_client_leaves()
                return True
            if "stall" in route:
                self._stall(route["stall"], route.get("status", 200))
                return True
            if "chunked" in route:
                self._chunked(route["chunked"], route.get("status", 200))
                return True
            if "stream" in route:
                self._stream(route["stream"])
                return True
            body = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            self.send_header("Content-Type", route.get("content_type", "application/json"))
            if "location" in route:
                self.send_header("Location", route["location"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return True

        def do_GET(self):  # noqa: N802 - the base class's name
            self._record()
            if not self._answer_from_routes():
                super().do_GET()

        def do_POST(self):  # noqa: N802 - the base class's name
            self._record()
            if not self._answer_from_routes():
                self.send_error(404)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # A client that refuses the certificate ends the handshake; that is the point.
            if not isinstance(sys.exc_info()[1], OSError):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
