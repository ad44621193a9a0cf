#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the HTTP client's tests.

Usage: https_server.py CERT KEY PORTFILE

Listens on an ephemeral port of 127.0.0.1 only, writes the port number to
PORTFILE once it accepts connections, and serves:
  /echo...        200, the request as text: method, path, a few headers, body
  /setcookie      200, sets the cookie "session=s3cr3t"
  /missing        404 with a short body
  /bytes25        200 with exactly 25 bytes
  /big            200 with 300000 bytes
  /stall          reads the request and never answers (until killed)
  /stall-body     sends the headers and the first 10 of 1000 bytes, then
                  nothing more (until killed)
  /trickle/N      200 with N bytes sent one every 0.1 s
  /redirect-https 302 to /echo on the same server
  /redirect-http  302 to an http:// address of the same server
  /redirect-loop  302 to itself
  /hops/N         302 to /hops/N-1, and /hops/0 to /echo-after-hops
It stops by itself after 120 seconds at most.
"""
import http.server
import socketserver
import ssl
import sys
import threading
import time

CERT, KEY, PORTFILE = sys.argv[1], sys.argv[2], sys.argv[3]
STOP_AFTER_S = 120


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def serve(self, method):
        body = self.body()
        port = self.server.server_address[1]
        path = self.path
        if path.startswith("/echo"):
            lines = [
                "method=" + method,
                "path=" + path,
                "content-type=" + (self.headers.get("Content-Type") or ""),
                "cookie=" + (self.headers.get("Cookie") or ""),
                "accept-encoding=" + (self.headers.get("Accept-Encoding") or ""),
                "body=",
            ]
            self.reply(200, "\n".join(lines).encode() + body)
        elif path == "/setcookie":
            self.reply(200, b"cookie set", [("Set-Cookie", "session=s3cr3t; Path=/")])
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/bytes25":
            self.reply(200, b"abcdefghijklmnopqrstuvwxy")
        elif path == "/big":
            self.reply(200, b"z" * 300000)
        elif path == "/stall":
            time.sleep(STOP_AFTER_S)
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"s" * 10)
            time.sleep(STOP_AFTER_S)
        elif path.startswith("/trickle/") and path[9:].isdigit():
            count = int(path[9:])
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for _ in range(count):
                self.wfile.write(b"t")
                time.sleep(0.1)
        elif path == "/redirect-https":
            self.reply(302, b"", [("Location", "https://127.0.0.1:%d/echo-redirected" % port)])
        elif path == "/redirect-http":
            self.reply(302, b"", [("Location", "http://127.0.0.1:%d/echo-plain" % port)])
        elif path == "/redirect-loop":
            self.reply(302, b"", [("Location", "/redirect-loop")])
        elif path.startswith("/hops/") and path[6:].isdigit():
            left = int(path[6:])
            target = "/hops/%d" % (left - 1) if left > 0 else "/echo-after-hops"
            self.reply(302, b"", [("Location", target)])
        else:
            self.reply(404, b"unknown")

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(STOP_AFTER_S, server.shutdown).start()
    with open(PORTFILE + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(PORTFILE + ".tmp", PORTFILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
