#!/usr/bin/python3
"""Local stand-in for the Quillmere web service: server info, speed report,
log upload, start page, plus a byte source and silent listeners for tests.

usage: service.py --state DIR [--https ADDR]... [--http ADDR]... [--silent ADDR]...
                  [--cert FILE --key FILE] [--verbose]

ADDR is host:port (port 0 picks a free one). Once every listener is up the
ports are written to DIR/ports.json. See README-service.md.
"""

import argparse
import html
import json
import os
import selectors
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 32 * 1024 * 1024
MAX_BYTES = 2 * 1024 * 1024 * 1024
CHUNK = 256 * 1024
SOCKET_TIMEOUT = 60
STATUS_ENDPOINTS = ("directory", "server", "upload", "start")
TRICKLE_PARTS = ("headers", "body")


class RequestLog:
    """Appends one JSON line per request; whole lines only, under a lock."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8")

    def append(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self._lock:
            if self._file.closed:  # a late request during shut-down
                return
            self._file.write(line)
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillmereLocal/1.0"
    timeout = SOCKET_TIMEOUT

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("service: %s %s\n" % (self.address_string(), fmt % args))

    # --- request plumbing -------------------------------------------------

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self._read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise BadRequest(400, "bad Content-Length")
        if n < 0:
            raise BadRequest(400, "bad Content-Length")
        if n > MAX_BODY:
            raise BadRequest(413, "body too large")
        data = self.rfile.read(n)
        if len(data) != n:
            raise BadRequest(400, "body shorter than Content-Length")
        return data

    def _read_chunked(self):
        parts, total = [], 0
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BadRequest(400, "bad chunk size")
            if size < 0:
                raise BadRequest(400, "bad chunk size")
            if size == 0:
                # Trailers end with an empty line.
                while self.rfile.readline(8192) not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(parts)
            total += size
            if total > MAX_BODY:
                raise BadRequest(413, "body too large")
            data = self.rfile.read(size)
            if len(data) != size:
                raise BadRequest(400, "truncated chunk")
            parts.append(data)
            self.rfile.readline(8)

    def _log(self, path, raw_query, body):
        text = body.decode("utf-8", errors="replace")
        headers = {}
        for key, value in self.headers.items():
            headers[key] = headers[key] + ", " + value if key in headers else value
        self.server.request_log.append({
            "time": time.time(),
            "scheme": self.server.scheme,
            "port": self.server.server_address[1],
            "method": self.command,
            "path": path,
            "raw_query": raw_query,
            "query": urllib.parse.parse_qs(raw_query, keep_blank_values=True),
            "body": text,
            "form": urllib.parse.parse_qs(text, keep_blank_values=True),
            "headers": headers,
        })

    def _status(self, endpoint, default):
        path = os.path.join(self.server.state_dir, "status", endpoint)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read().strip()
        except OSError:
            return default
        try:
            code = int(text)
        except ValueError:
            code = 0
        if not 200 <= code <= 599 or code in (204, 205, 304):
            sys.stderr.write("service: ignoring status override %r in %s\n" % (text, path))
            return default
        return code

    def _trickle(self, endpoint):
        """(part, seconds) from DIR/trickle/ENDPOINT ("headers 1.0" or "body 0.5"), or None."""
        path = os.path.join(self.server.state_dir, "trickle", endpoint)
        try:
            with open(path, encoding="utf-8") as f:
                words = f.read().split()
        except OSError:
            return None
        try:
            part, interval = words[0], float(words[1])
        except (IndexError, ValueError):
            part, interval = "", 0.0
        if part not in TRICKLE_PARTS or not 0 < interval <= 60:
            sys.stderr.write("service: ignoring trickle setting %r in %s\n" % (words, path))
            return None
        return part, interval

    def _drip(self, data, interval):
        """One byte at a time; ends when the client goes away or the service stops."""
        for i in range(len(data)):
            if self.server.stopping.is_set():
                raise ConnectionError("service stopping")
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            if i + 1 < len(data):
                time.sleep(interval)

    def _send(self, status, body, content_type="text/plain; charset=utf-8", trickle=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        if trickle and trickle[0] == "headers":
            # Headers are written by hand, so that they can be dripped.
            self.close_connection = True
            head = ("HTTP/1.1 %d %s\r\nServer: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                    "Connection: close\r\n\r\n" % (status, self.responses.get(status, ("",))[0],
                                                     self.server_version, content_type, len(body)))
            self._drip(head.encode("latin-1"), trickle[1])
            if self.command != "HEAD":
                self.wfile.write(body)
            return
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection or trickle:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        if trickle:
            self.wfile.flush()
            self._drip(body, trickle[1])
        else:
            self.wfile.write(body)

    def _handle(self):
        # The request line arrives decoded as latin-1; unencoded UTF-8 should read as text.
        target = self.path.encode("latin-1", errors="replace").decode("utf-8", errors="replace")
        url = urllib.parse.urlsplit(target)
        path, raw_query = url.path, url.query
        if path == "/bytes":
            self._log(path, raw_query, b"")
            return self._bytes(raw_query)
        try:
            body = self._read_body() if self.command == "POST" else b""
        except BadRequest as e:
            self.close_connection = True
            return self._send(e.status, str(e) + "\n")
        if self.command != "POST" and self.headers.get("Content-Length", "0") not in ("", "0"):
            # An unread body would be taken for the next request.
            self.close_connection = True
        self._log(path, raw_query, body)

        if self.command == "POST" and path == "/server":
            return self._send(self._status("server", 200), "OK")
        if self.command == "POST" and path == "/upload":
            return self._send(self._status("upload", 200), "OK")
        if self.command in ("GET", "HEAD") and path == "/wait":
            return self._wait(raw_query)
        if self.command in ("GET", "HEAD") and path == "/":
            page = route_root(raw_query)
            if page == "start":
                return self._start_page(raw_query)
            if page == "directory":
                return self._directory()
        return self._send(404, "not found\n")

    def _directory(self):
        try:
            with open(os.path.join(self.server.state_dir, "directory.xml"), "rb") as f:
                data = f.read()
        except OSError:
            return self._send(self._status("directory", 404), "no directory\n")
        return self._send(self._status("directory", 200), data, "text/xml; charset=utf-8",
                          self._trickle("directory"))

    def _start_page(self, raw_query):
        # A test's own page (read at every request) in place of the standard one.
        try:
            with open(os.path.join(self.server.state_dir, "pages", "start"), "rb") as f:
                page = f.read()
        except OSError:
            page = None
        if page is not None:
            return self._send(self._status("start", 200), page, "text/html; charset=utf-8")
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        name = query.get("name", [""])[0]
        page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                "<title>Quillmere start page</title></head>\n"
                "<body><h1>Quillmere</h1><p id=\"name\">%s</p></body></html>\n" % html.escape(name))
        return self._send(self._status("start", 200), page, "text/html; charset=utf-8")

    def _wait(self, raw_query):
        """Answers only after ms milliseconds (at most 30 s): a request still in flight."""
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        try:
            ms = max(0, min(int(query.get("ms", ["0"])[0]), 30000))
        except ValueError:
            self.close_connection = True
            return self._send(400, "bad ms\n")
        if self.server.stopping.wait(ms / 1000.0):
            raise ConnectionError("service stopping")
        return self._send(200, "waited\n")

    def _bytes(self, raw_query):
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        try:
            n = int(query.get("n", ["0"])[0])
        except ValueError:
            self.close_connection = True
            return self._send(400, "bad n\n")
        n = max(0, min(n, MAX_BYTES))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        if self.command == "HEAD":
            return
        block = bytes(range(256)) * (CHUNK // 256)
        left = n
        while left > 0:
            piece = block if left >= CHUNK else block[:left]
            self.wfile.write(piece)
            left -= len(piece)

    def _dispatch(self):
        try:
            self._handle()
        except (ConnectionError, TimeoutError, ssl.SSLError):
            self.close_connection = True
        except Exception as e:  # a bad request must never take the service down
            self.close_connection = True
            sys.stderr.write("service: error on %s %r: %r\n" % (self.command, self.path, e))
            try:
                self._send(400, "bad request\n")
            except OSError:
                pass

    do_GET = do_POST = do_HEAD = _dispatch


def route_root(raw_query):
    """Tells the start page from a server-info query.

    Neither query is percent-encoded, so a login id or password can smuggle in
    extra keys. A server-info query always ends with client=..., the start page
    always carries authCode; ties go by the last key."""
    pairs = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
    keys = {k for k, _ in pairs}
    last = pairs[-1][0] if pairs else ""
    if "authCode" in keys and last != "client":
        return "start"
    if "client" in keys or "pw" in keys:
        return "directory"
    return None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, scheme, ssl_ctx, state_dir, request_log, verbose):
        family = socket.AF_INET6 if ":" in addr[0] else socket.AF_INET
        self.address_family = family
        super().__init__(addr, Handler)
        self.scheme = scheme
        self.ssl_ctx = ssl_ctx
        self.state_dir = state_dir
        self.request_log = request_log
        self.verbose = verbose
        self.stopping = threading.Event()

    def finish_request(self, request, client_address):
        if self.ssl_ctx is None:
            return super().finish_request(request, client_address)
        # Handshake in the connection's own thread, so a stalled client blocks nobody.
        request.settimeout(SOCKET_TIMEOUT)
        try:
            tls = self.ssl_ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if self.verbose:
                sys.stderr.write("service: TLS handshake from %s failed: %s\n" % (client_address, e))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


class SilentListener:
    """Accepts connections, reads and drops what arrives, never answers."""

    def __init__(self, addr):
        family = socket.AF_INET6 if ":" in addr[0] else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(addr)
        self.sock.listen(64)
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def _run(self):
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        while not self._stop.is_set():
            for key, _ in sel.select(timeout=0.1):
                if key.fileobj is self.sock:
                    try:
                        conn, _ = self.sock.accept()
                    except OSError:
                        continue
                    conn.setblocking(False)
                    sel.register(conn, selectors.EVENT_READ)
                    continue
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=2)


def parse_addr(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host:
        raise argparse.ArgumentTypeError("expected host:port, got %r" % text)
    host = host.strip("[]")
    try:
        port = int(port)
    except ValueError:
        raise argparse.ArgumentTypeError("bad port in %r" % text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("bad port in %r" % text)
    return host, port


def write_ports(state_dir, ports):
    path = os.path.join(state_dir, "ports.json")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ports, f)
        f.write("\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="Local Quillmere service for tests and the demo.")
    ap.add_argument("--state", required=True, help="state directory")
    ap.add_argument("--https", type=parse_addr, action="append", default=[], metavar="ADDR")
    ap.add_argument("--http", type=parse_addr, action="append", default=[], metavar="ADDR")
    ap.add_argument("--silent", type=parse_addr, action="append", default=[], metavar="ADDR")
    ap.add_argument("--cert", help="server certificate (PEM) for --https")
    ap.add_argument("--key", help="server key (PEM) for --https")
    ap.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = ap.parse_args()

    if args.https and not (args.cert and args.key):
        ap.error("--https needs --cert and --key")
    state_dir = os.path.abspath(args.state)
    os.makedirs(os.path.join(state_dir, "status"), exist_ok=True)
    os.makedirs(os.path.join(state_dir, "trickle"), exist_ok=True)
    try:
        os.unlink(os.path.join(state_dir, "ports.json"))
    except FileNotFoundError:
        pass

    ssl_ctx = None
    if args.https:
        ssl_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_ctx.load_cert_chain(args.cert, args.key)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    request_log = RequestLog(os.path.join(state_dir, "requests.jsonl"))
    servers, silents = [], []
    ports = {"https": [], "http": [], "silent": []}
    try:
        for scheme, addrs in (("https", args.https), ("http", args.http)):
            for addr in addrs:
                srv = Server(addr, scheme, ssl_ctx if scheme == "https" else None,
                             state_dir, request_log, args.verbose)
                servers.append(srv)
                ports[scheme].append(srv.server_address[1])
        for addr in args.silent:
            s = SilentListener(addr)
            silents.append(s)
            ports["silent"].append(s.port)
    except OSError as e:
        sys.stderr.write("service: cannot listen: %s\n" % e)
        return 1

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()
    for s in silents:
        s.start()
    write_ports(state_dir, ports)
    if args.verbose:
        sys.stderr.write("service: listening %s\n" % json.dumps(ports))

    while not stop.wait(0.1):
        pass

    for s in servers:
        s.stopping.set()
    # Listeners stop in parallel so that SIGTERM ends the service within a poll interval.
    closers = [threading.Thread(target=s.shutdown) for s in servers]
    closers += [threading.Thread(target=s.stop) for s in silents]
    for t in closers:
        t.start()
    for t in closers:
        t.join()
    for s in servers:
        s.server_close()
    request_log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
