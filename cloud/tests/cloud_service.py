#!/usr/bin/env python3
"""A stand-in for the cloud service, for the cloud tests.

Usage: cloud_service.py CERT KEY DIR [SECONDS]

Serves HTTPS on an ephemeral port of 127.0.0.1 only (the port number goes to
DIR/port once it accepts connections) under the base path /cloud/, and stops
by itself after SECONDS (default 120).  It speaks the service's protocol:

  mobile/login.php      POST name, password, Submit=Log+In: "Protected Page"
                        and a session cookie (Secure; HttpOnly), else the
                        login page ("Login Page Mobile")
  newaccount.php        POST name, password, Submit, MM_insert: "Login Page
                        Mobile", or "Account Exists" for a taken name
  newservice.php        POST type, Submit, unix, MM_insert: "Login Page Mobile"
  chpasswd.php          POST password, Submit, MM_update: "Protected Page"
  mobile/serInfo.php    the account table ("Service Type:", "Number of
                        Records:", "Max Records:")
  delWineCloud.php      clears the account's wines: "Protected Page"
  wineSyncInfo.php      [?LastSync=stamp] XML "data", one "row" per wine
                        changed after the stamp
  getTs.php             the service's time stamp as the first paragraph
  mobile/winedelete.php POST name, Submit=Yes: the wine stays as a deletion
                        (flag 1) for the other devices; stored wines have flag 0
  mobile/wineinsert5.php, mobile/wineupdate5.php
                        multipart: one part per field, a file part for the
                        label, then Submit and MM_insert / MM_update
  mobile/wineWin.html   the version page (title = the version number)
  labels/...            label images (no session needed); labels/gen-N.jpg
                        is N bytes of a JPEG-looking pattern
Every page but login, new account, the version page and labels needs the
session cookie; without it the reply is the login page.

DIR/busy holds the seconds spent answering so far and the number of requests.
Each request is appended to DIR/requests as a block of lines:
  request N / method M / path P / query Q / header name: value /
  body HEX / part NAME<TAB>FILENAME<TAB>TYPE<TAB>HEX / end
After every request (unless record=0) DIR/wines holds every account's records, one line each:
  user TAB key-hex TAB field=value-hex TAB ... (the service's time stamp
  field "_ts" included).
Before every request, the files DIR/put-N (written by a test, then taken
away by the service, in the order of N) store records as another device whose upload lets any
character through would: lines user TAB key-hex TAB field=value-hex ...
The files DIR/upload-put-N are the same, taken right after the service stored the next delete,
add or change it receives (another device's upload that comes while this one sends).
DIR/switches is read at every request, lines of key=value:
  record=0               requests are not written to DIR/requests (benchmarks)
  account=name:password  (read once at start) an account that exists
  seed=name:count        (read once at start) that many wines for the account
  lock=1                 sync data answers with the "Service Locked" page
  fail=STATUS            every path (or those containing fail_path=TEXT)
                         answers with that status
  cut=1                  bodies end half-way (Content-Length says more)
  cut_sync=1             sync data ends half-way, as a whole reply (its
                         Content-Length says no more: the document is cut)
  stall=1                nothing is answered
  redirect_http=1        every path redirects to plain http
  hostile=KIND           sync data is a hostile document: entities,
                         external, deep or huge
  version=TEXT, version_msg=TEXT  the version page's title and paragraph
  login_title=TEXT       the title of a successful login
  ts=TEXT                the time stamp text
"""
import datetime
import http.server
import os
import secrets
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

CERT, KEY, DIR = sys.argv[1], sys.argv[2], sys.argv[3]
STOP_AFTER_S = float(sys.argv[4]) if len(sys.argv) > 4 else 120.0
BASE = "/cloud/"
OPEN_PAGES = {"mobile/login.php", "newaccount.php", "mobile/wineWin.html"}
START = datetime.datetime(2026, 12, 19, 7, 0, 0)

lock = threading.Lock()
accounts = {}  # name -> password
sessions = {}  # cookie value -> name
wines = {}  # name -> {key -> {field -> text, "_ts": stamp}}
labels = {}  # path under labels/ -> bytes
clock = [0]
request_count = [0]
busy = [0.0]  # seconds spent answering, for the benchmarks


def stamp(tick):
    return (START + datetime.timedelta(seconds=tick)).strftime("%Y-%m-%d %H:%M:%S")


def tick():
    clock[0] += 1
    return stamp(clock[0])


def switches():
    out = {}
    try:
        with open(os.path.join(DIR, "switches")) as f:
            for line in f:
                line = line.rstrip("\n")
                if "=" in line:
                    k, v = line.split("=", 1)
                    out.setdefault(k, []).append(v)
    except FileNotFoundError:
        pass
    return {k: v[-1] for k, v in out.items()}, out


def seed():
    _, every = switches()
    for entry in every.get("account", []):
        name, password = entry.split(":", 1)
        accounts[name] = password
        wines.setdefault(name, {})
    for entry in every.get("seed", []):
        name, count = entry.split(":", 1)
        table = wines.setdefault(name, {})
        for i in range(int(count)):
            key = "Seeded %05d" % i
            table[key] = {"name": key, "winery": "Winery %d" % (i % 7), "bottles": str(i % 12),
                          "value": "%d.50" % (i % 40), "comment": "c" * 200, "flag": "0",
                          "_ts": tick()}


def take_puts(prefix="put-"):
    lines = []
    for name in sorted(n for n in os.listdir(DIR) if n.startswith(prefix)):
        path = os.path.join(DIR, name)
        with open(path) as f:
            lines += f.read().splitlines()
        os.remove(path)
    for line in lines:
        cells = line.split("\t")
        if len(cells) < 2:
            continue
        # Any bytes at all, kept as they came (surrogateescape), as a careless upload would store them.
        user, key = cells[0], bytes.fromhex(cells[1]).decode("utf-8", "surrogateescape")
        wine = {"name": key}
        for cell in cells[2:]:
            name, _, value = cell.partition("=")
            wine[name] = bytes.fromhex(value).decode("utf-8", "surrogateescape")
        wine.setdefault("flag", "0")
        wine["_ts"] = tick()
        wines.setdefault(user, {})[key] = wine


def dump_wines():
    lines = []
    for user, table in sorted(wines.items()):
        for key, wine in sorted(table.items()):
            lines.append("\t".join([user, key.encode("utf-8", "surrogateescape").hex()] +
                                   ["%s=%s" % (k, v.encode("utf-8", "surrogateescape").hex())
                                    for k, v in sorted(wine.items())]))
    with open(os.path.join(DIR, "wines.tmp"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(os.path.join(DIR, "wines.tmp"), os.path.join(DIR, "wines"))


def page(title, paragraph=""):
    return ("<html><head><title>%s</title></head><body><p>%s</p></body></html>\n"
            % (title, paragraph)).encode()


LOGIN_PAGE = page("Login Page Mobile", "Please log in")


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def hostile(kind):
    if kind == "entities":
        dtd = '<!DOCTYPE data [<!ENTITY l0 "lol">' + "".join(
            '<!ENTITY l%d "%s">' % (i, ("&l%d;" % (i - 1)) * 10) for i in range(1, 10)) + "]>"
        return (dtd + "<data><row><name>&l9;</name></row></data>\n").encode()
    if kind == "external":
        return (b'<!DOCTYPE data [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
                b"<data><row><name>&e;</name></row></data>\n")
    if kind == "deep":
        return b"<data><row><name>deep</name>" + b"<comment>" * 100000 + b"</row></data>\n"
    return (b"<data><row><name>" + b"n" * (2 << 20) + b"</name><comment>" + b"c" * (3 << 20)
            + b"</comment></row></data>\n")


def parse_multipart(content_type, body):
    boundary = None
    for piece in content_type.split(";"):
        piece = piece.strip()
        if piece.startswith("boundary="):
            boundary = piece[9:].strip('"').encode()
    parts = []
    if not boundary:
        return parts
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, value = chunk.partition(b"\r\n\r\n")
        if value.endswith(b"\r\n"):
            value = value[:-2]
        name, filename, ctype = "", "-", "-"
        for line in head.decode("latin-1").split("\r\n"):
            low = line.lower()
            if low.startswith("content-disposition:"):
                for attr in line.split(";")[1:]:
                    k, _, v = attr.strip().partition("=")
                    if k == "name":
                        name = v.strip('"')
                    elif k == "filename":
                        filename = v.strip('"')
            elif low.startswith("content-type:"):
                ctype = line.split(":", 1)[1].strip()
        parts.append((name, filename, ctype, value))
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        # Headers and body go out as two writes; without this the body waits
        # for the client's delayed acknowledgement of the headers (40 ms).
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def send(self, status, body, headers=(), content_type="text/html"):
        sw = self.sw
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if sw.get("cut") == "1":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def record(self, method, path, query, body, parts):
        lines = ["request %d" % request_count[0], "method " + method, "path " + path, "query " + query]
        for name in ("Content-Type", "Cookie"):
            if self.headers.get(name):
                lines.append("header %s: %s" % (name.lower(), self.headers.get(name)))
        if parts is None:
            lines.append("body " + body.hex())
        else:
            for name, filename, ctype, value in parts:
                lines.append("part %s\t%s\t%s\t%s" % (name, filename, ctype, value.hex()))
        lines.append("end")
        with open(os.path.join(DIR, "requests"), "a") as f:
            f.write("\n".join(lines) + "\n")

    def user(self):
        cookie = self.headers.get("Cookie") or ""
        for piece in cookie.split(";"):
            k, _, v = piece.strip().partition("=")
            if k == "session" and v in sessions:
                return sessions[v]
        return None

    def serve(self, method):
        started = time.perf_counter()
        try:
            self.serve_timed(method)
        finally:
            with lock:
                busy[0] += time.perf_counter() - started
                with open(os.path.join(DIR, "busy.tmp"), "w") as f:
                    f.write("%.6f %d\n" % (busy[0], request_count[0]))
                os.replace(os.path.join(DIR, "busy.tmp"), os.path.join(DIR, "busy"))

    def serve_timed(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.sw, _ = switches()
        with lock:
            take_puts()
        url = urllib.parse.urlsplit(self.path)
        ctype = self.headers.get("Content-Type") or ""
        parts = parse_multipart(ctype, body) if ctype.startswith("multipart/form-data") else None
        with lock:
            request_count[0] += 1
            if self.sw.get("record") != "0":
                self.record(method, url.path, url.query, body, parts)
        if self.sw.get("stall") == "1":
            time.sleep(STOP_AFTER_S)
            return
        with lock:
            self.answer(method, url, body, parts)
            if self.sw.get("record") != "0":
                dump_wines()

    def answer(self, method, url, body, parts):
        sw = self.sw
        if sw.get("redirect_http") == "1":
            self.send(302, b"", [("Location", "http://127.0.0.1:%d%s" % (self.server.server_address[1], url.path))])
            return
        if "fail" in sw and sw.get("fail_path", "") in url.path:
            status = int(sw["fail"])
            self.send(status, page("Error %d" % status, "The server failed"))
            return
        if not url.path.startswith(BASE):
            self.send(404, page("Not Found"))
            return
        name = url.path[len(BASE):]
        if name.startswith("labels/"):
            self.label(name[len("labels/"):])
            return
        user = self.user()
        if name not in OPEN_PAGES and user is None:
            self.send(200, LOGIN_PAGE)
            return
        form = dict(urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True)) \
            if parts is None and method == "POST" else {}
        fields = {p[0]: p for p in parts} if parts is not None else {}
        handler = {
            "mobile/login.php": self.login, "newaccount.php": self.new_account,
            "newservice.php": self.new_service, "chpasswd.php": self.change_password,
            "mobile/serInfo.php": self.info, "delWineCloud.php": self.clear,
            "wineSyncInfo.php": self.sync, "getTs.php": self.time_stamp,
            "mobile/winedelete.php": self.delete, "mobile/wineinsert5.php": self.insert,
            "mobile/wineupdate5.php": self.update, "mobile/wineWin.html": self.version,
        }.get(name)
        if handler is None:
            self.send(404, page("Not Found"))
            return
        handler(user, form, fields, url)

    def login(self, user, form, fields, url):
        name, password = form.get("name"), form.get("password")
        if form.get("Submit") != "Log In" or name not in accounts or accounts[name] != password:
            self.send(200, page("Login Page Mobile", "Wrong Username or Password"))
            return
        cookie = secrets.token_hex(16)
        sessions[cookie] = name
        title = self.sw.get("login_title", "Protected Page")
        self.send(200, page(title, "Welcome " + xml_escape(name)),
                  [("Set-Cookie", "session=%s; Path=/cloud/; Secure; HttpOnly" % cookie)])

    def new_account(self, user, form, fields, url):
        name, password = form.get("name", ""), form.get("password", "")
        if form.get("Submit") != "Create Account" or form.get("MM_insert") != "form1" or not name:
            self.send(200, page("Bad Request", "Missing fields"))
        elif name in accounts:
            self.send(200, page("Account Exists", "The Username is already taken"))
        else:
            accounts[name] = password
            wines.setdefault(name, {})
            self.send(200, LOGIN_PAGE)

    def new_service(self, user, form, fields, url):
        ok = form == {"type": "1", "Submit": "Add Service", "unix": "0", "MM_insert": "form1"}
        self.send(200, LOGIN_PAGE if ok else page("Bad Request", "Missing fields"))

    def change_password(self, user, form, fields, url):
        if form.get("Submit") != "Change Password" or form.get("MM_update") != "form1" or "password" not in form:
            self.send(200, page("Bad Request", "Missing fields"))
            return
        accounts[user] = form["password"]
        self.send(200, page("Protected Page", "Password changed"))

    def info(self, user, form, fields, url):
        live = [w for w in wines.get(user, {}).values() if w.get("flag", "0") == "0"]
        rows = [("Service Type:", "Basic"), ("Number of Records:", str(len(live))),
                ("Max Records:", "10000")]
        table = "".join("<tr><td>%s</td><td>%s</td></tr>" % r for r in rows)
        self.send(200, ("<html><head><title>Account Information</title></head><body><table>%s</table>"
                        "</body></html>\n" % table).encode())

    def clear(self, user, form, fields, url):
        wines[user] = {}
        self.send(200, page("Protected Page", "Cloud cleared"))

    def sync(self, user, form, fields, url):
        if self.sw.get("lock") == "1":
            self.send(200, page("Service Locked", "Locked"))
            return
        if "hostile" in self.sw:
            self.send(200, hostile(self.sw["hostile"]), content_type="text/xml")
            return
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        since = query.get("LastSync", "")
        out = ['<?xml version="1.0" encoding="UTF-8"?>', "<data>"]
        for wine in wines.get(user, {}).values():
            if wine["_ts"] > since:
                out.append("<row>" + "".join("<%s>%s</%s>" % (k, xml_escape(v), k)
                                             for k, v in wine.items() if not k.startswith("_")) + "</row>")
        out.append("</data>")
        body = ("\n".join(out) + "\n").encode("utf-8", "surrogateescape")
        if self.sw.get("cut_sync") == "1":
            body = body[: len(body) // 2]
        self.send(200, body, content_type="text/xml")

    def time_stamp(self, user, form, fields, url):
        self.send(200, page("Time Stamp", self.sw.get("ts", stamp(clock[0]))))

    def delete(self, user, form, fields, url):
        # The record stays as a deletion (flag 1), so other devices learn of it at their next sync.
        table = wines.get(user, {})
        key = form.get("name", "")
        if key in table:
            table[key] = {"name": key, "flag": "1", "_ts": tick()}
        else:
            tick()
        take_puts("upload-put-")
        self.send(200, page("Protected Page", "Deleted"))

    def store(self, user, fields, submit, marker):
        if fields.get("Submit", ("", "", "", b""))[3] != submit.encode() or \
                fields.get(marker, ("", "", "", b""))[3] != b"form1" or "name" not in fields:
            self.send(200, page("Bad Request", "Missing fields"))
            return
        key = fields["name"][3].decode("utf-8", "replace")
        wine = {}
        for name, filename, ctype, value in fields.values():
            # The label's address and time are the service's own: what a client sends for them is dropped.
            if name in ("Submit", "MM_insert", "MM_update", "labelURL", "tsLabelChange"):
                continue
            if filename != "-":
                path = "%s/%s.jpg" % (user, urllib.parse.quote(key, safe=""))
                labels[path] = value
                wine["labelURL"] = "https://127.0.0.1:%d%slabels/%s" % (self.server.server_address[1], BASE, path)
                wine["tsLabelChange"] = stamp(clock[0] + 1)
            else:
                wine[name] = value.decode("utf-8", "replace")
        old = wines.setdefault(user, {}).get(key, {})
        for k in ("labelURL", "tsLabelChange"):
            if k not in wine and k in old:
                wine[k] = old[k]
        wine["flag"] = "0"  # a live record; only a deletion carries a flag
        wine["_ts"] = tick()
        wines[user][key] = wine
        take_puts("upload-put-")
        self.send(200, page("Protected Page", "Stored"))

    def insert(self, user, form, fields, url):
        self.store(user, fields, "Add+Wine", "MM_insert")

    def update(self, user, form, fields, url):
        self.store(user, fields, "Update+Wine", "MM_update")

    def version(self, user, form, fields, url):
        self.send(200, page(self.sw.get("version", "221"), self.sw.get("version_msg", "")))

    def label(self, path):
        if path.startswith("gen-") and path.endswith(".jpg") and path[4:-4].isdigit():
            size = int(path[4:-4])
            head = b"\xff\xd8\xff\xe0"
            body = head + bytes((i * 7) & 0xFF for i in range(max(0, size - len(head))))
            self.send(200, body[:size], content_type="image/jpeg")
        elif path in labels:
            self.send(200, labels[path], content_type="image/jpeg")
        else:
            self.send(404, page("Not Found"))

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    seed()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # The whole process ends when its time is up, stalled handlers included.
    threading.Timer(STOP_AFTER_S, lambda: os._exit(0)).start()
    port_file = os.path.join(DIR, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
