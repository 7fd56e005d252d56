"""A small HTTP proxy on 127.0.0.1 for tests of requests that go through a proxy.

Usage: connect-proxy.py LOG [--map NAME=ADDRESS]... [--refuse STATUS]

Takes CONNECT requests (a tunnel, as clients use for HTTPS) and requests in absolute form (plain
HTTP). Host names are looked up only in the --map entries, so a name that exists nowhere else
reaches its server only through this proxy; any other name is answered 502. With --refuse the
proxy answers every request with STATUS (407 with a Basic challenge, which a client offering
its account's default credentials cannot meet). Every request is appended to LOG as one JSON
line (method, target, whether it carried Proxy-Authorization) before it is answered. Prints the
port it listens on.
"""

import argparse
import json
import socket
import socketserver
import threading

REASONS = {403: "Forbidden", 407: "Proxy Authentication Required", 502: "Bad Gateway"}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--refuse", type=int)
    options = parser.parse_args()
    names = dict(entry.split("=", 1) for entry in options.map)
    log_lock = threading.Lock()

    def record(entry: dict) -> None:
        with log_lock, open(options.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def pipe(source: socket.socket, target: socket.socket) -> None:
        try:
            while data := source.recv(65536):
                target.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, target):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    class Handler(socketserver.BaseRequestHandler):
        def answer(self, status: int, extra: str = "") -> None:
            self.request.sendall(
                f"HTTP/1.1 {status} {REASONS.get(status, 'Refused')}\r\n{extra}Content-Length: 0\r\n"
                "Connection: close\r\n\r\n".encode("ascii"))

        def handle(self) -> None:
            head = b""
            while b"\r\n\r\n" not in head:
                data = self.request.recv(65536)
                if not data:
                    return
                head += data
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            headers = [line for line in lines[1:] if not line.lower().startswith("proxy-")]
            authorized = any(line.lower().startswith("proxy-authorization:") for line in lines[1:])
            record({"method": method, "target": target, "proxy_authorization": authorized})
            if options.refuse:
                challenge = 'Proxy-Authenticate: Basic realm="test"\r\n' if options.refuse == 407 else ""
                self.answer(options.refuse, challenge)
                return
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                path = None
            elif target.startswith("http://"):
                authority, _, path = target[len("http://"):].partition("/")
                host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", "80")
                path = "/" + path
            else:
                self.answer(400)
                return
            address = names.get(host)
            if address is None:
                self.answer(502)
                return
            try:
                upstream = socket.create_connection((address, int(port)), timeout=30)
            except OSError:
                self.answer(502)
                return
            upstream.settimeout(None)
            with upstream:
                if path is None:
                    self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    forwarded = "\r\n".join([f"{method} {path} {version}", *headers]) + "\r\n\r\n"
                    upstream.sendall(forwarded.encode("latin-1"))
                if rest:
                    upstream.sendall(rest)
                back = threading.Thread(target=pipe, args=(upstream, self.request), daemon=True)
                back.start()
                pipe(self.request, upstream)
                back.join()

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
