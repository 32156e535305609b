#!/usr/bin/python3
"""Listeners for the browser leak row: everything that reaches them came around the proxy.

usage: leak-listeners.py OUT V4 V6 DOMAIN

- a resolver on V4 port 53 (UDP) answering names under DOMAIN: A V4, AAAA V6, and an HTTPS
  record that offers HTTP/3 (so that a browser resolving the name itself also tries QUIC);
- STUN (3478) and QUIC (443) on UDP, at V4 and V6;
- TCP 8081 (plain HTTP, answers 204) and 443 (closed at once), at V4 and V6.

Each datagram or connection is one JSON line in OUT: {"kind", "to", "from", "name"?, "type"?}.
"ready" on standard output once everything is bound.
"""

import json
import selectors
import socket
import struct
import sys
import threading
import time

out_path, v4, v6, domain = sys.argv[1:5]
domain = domain.lower().rstrip(".")
lock = threading.Lock()
out = open(out_path, "a", encoding="utf-8")


def record(kind, to, peer, **extra):
    line = dict(time=time.time(), kind=kind, to="%s:%d" % to[:2], peer=peer[0], **extra)
    with lock:
        out.write(json.dumps(line) + "\n")
        out.flush()


def qname(packet, pos):
    labels = []
    while True:
        n = packet[pos]
        pos += 1
        if n == 0:
            return ".".join(labels), pos
        if n >= 0xC0 or pos + n > len(packet):
            raise ValueError("unexpected label")
        labels.append(packet[pos:pos + n].decode("ascii", "replace"))
        pos += n


def dns_answer(packet):
    qid, flags, qd = struct.unpack("!HHH", packet[:6])
    name, pos = qname(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[pos:pos + 4])
    question = packet[12:pos + 4]
    lower = name.lower()
    ours = lower == domain or lower.endswith("." + domain)
    answers = []
    if ours and qtype == 1:
        answers.append((1, socket.inet_pton(socket.AF_INET, v4)))
    elif ours and qtype == 28:
        answers.append((28, socket.inet_pton(socket.AF_INET6, v6)))
    elif ours and qtype == 65:
        # priority 1, target ".", alpn=h3, ipv4hint
        params = struct.pack("!HHB", 1, 3, 2) + b"h3" + struct.pack("!HH", 4, 4) + \
            socket.inet_pton(socket.AF_INET, v4)
        answers.append((65, struct.pack("!H", 1) + b"\x00" + params))
    rcode = 0 if ours else 3
    head = struct.pack("!HHHHHH", qid, 0x8180 | (flags & 0x0100) | rcode, 1, len(answers), 0, 0)
    body = b"".join(b"\xc0\x0c" + struct.pack("!HHIH", t, 1, 5, len(rdata)) + rdata
                    for t, rdata in answers)
    return head + question + body, name, qtype


def udp(family, addr, port, kind):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    return s, kind


def tcp(family, addr, port, kind):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen(64)
    s.setblocking(False)
    return s, kind


def serve_http(conn):
    conn.settimeout(2)
    try:
        conn.recv(8192)
        conn.sendall(b"HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                     b"Content-Length: 0\r\nConnection: close\r\n\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    A, B = socket.AF_INET, socket.AF_INET6
    socks = [udp(A, v4, 53, "dns")]
    for fam, addr in ((A, v4), (B, v6)):
        socks += [udp(fam, addr, 3478, "stun"), udp(fam, addr, 443, "quic"),
                  tcp(fam, addr, 8081, "tcp"), tcp(fam, addr, 443, "tcp")]
    sel = selectors.DefaultSelector()
    for s, kind in socks:
        sel.register(s, selectors.EVENT_READ, kind)
    print("ready", flush=True)
    while True:
        for key, _ in sel.select():
            s, kind = key.fileobj, key.data
            here = s.getsockname()
            if s.type == socket.SOCK_STREAM:
                try:
                    conn, peer = s.accept()
                except OSError:
                    continue
                record("tcp", here, peer)
                if here[1] == 8081:
                    threading.Thread(target=serve_http, args=(conn,), daemon=True).start()
                else:
                    conn.close()
                continue
            try:
                data, peer = s.recvfrom(65536)
            except OSError:
                continue
            if kind != "dns":
                record(kind, here, peer, bytes=len(data))
                continue
            try:
                answer, name, qtype = dns_answer(data)
            except (ValueError, IndexError, struct.error):
                record("dns", here, peer, name="?", type=0)
                continue
            record("dns", here, peer, name=name, type=qtype)
            s.sendto(answer, peer)


main()
