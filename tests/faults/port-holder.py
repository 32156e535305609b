#!/usr/bin/python3
"""Another program on a local port: binds 127.0.0.1:PORT (retrying every 2 ms until it can, so it
takes the port in the moment another listener lets go of it), records "bound MS" and one
"accept MS PEER" line per connection in LOG, and "request MS BYTES" for each that sent bytes;
answers each with a short HTTP error and closes it.
Ends on SIGTERM.

usage: port-holder.py PORT LOG
"""
import signal
import socket
import sys
import time


def now_ms():
    return int(time.time() * 1000)


def main():
    port, log = int(sys.argv[1]), sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    while True:
        try:
            s.bind(("127.0.0.1", port))
            break
        except OSError:
            time.sleep(0.002)
    s.listen(16)
    with open(log, "a") as f:
        f.write("bound %d\n" % now_ms())
    while True:
        c, peer = s.accept()
        with open(log, "a") as f:
            f.write("accept %d %s:%d\n" % (now_ms(), peer[0], peer[1]))
        try:
            c.settimeout(1)
            data = c.recv(4096)
            if data:
                with open(log, "a") as f:
                    f.write("request %d %d\n" % (now_ms(), len(data)))
            c.sendall(b"HTTP/1.0 502 Bad Gateway\r\nContent-Length: 17\r\n\r\nforeign listener\n")
        except OSError:
            pass
        c.close()


if __name__ == "__main__":
    main()
