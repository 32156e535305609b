#!/usr/bin/python3
"""Scripted stand-in for the tunnel tool, for tests.

usage: fake_radu.py [tool arguments...]
Reads its steps from the file named by FAKE_RADU_STEPS, one per line:
  out TEXT     print TEXT (\\r, \\n and \\t escapes understood) and flush
  flood N TEXT print TEXT N times, as fast as the pipe takes it
  sleep S      wait S seconds
  seen         wait until the log named by FAKE_RADU_LOG shows the last `out` read as one
               chunk ("--- TEXT ---"), so that the next `out` is surely a read of its own
  listen PORT  listen on 127.0.0.1:PORT; "listen forward" takes the port of
               the -L argument, as plink does for its forward
  read N       read N bytes from standard input and record them
  peek S       wait up to S seconds for standard input and record what came (maybe nothing)
  exit CODE    end with CODE
  ignore SIG   ignore the signal SIG (TERM: the tool ends only when killed)
After the last step it waits until it is ended. Its arguments, the text of the
-pwfile file, its PUTTYDIR and every recorded read go to FAKE_RADU_RECORD as JSON lines.
"""

import json
import os
import select
import signal
import socket
import sys
import time


def record(rec_path, **item):
    with open(rec_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(item) + "\n")


def main():
    rec_path = os.environ["FAKE_RADU_RECORD"]
    args = sys.argv[1:]
    password = None
    if "-pwfile" in args:
        i = args.index("-pwfile")
        if i + 1 < len(args):
            with open(args[i + 1], encoding="utf-8") as f:
                password = f.read()
    record(rec_path, args=args, password=password, puttydir=os.environ.get("PUTTYDIR"))

    listeners = []
    last_out = ""
    with open(os.environ["FAKE_RADU_STEPS"], encoding="utf-8") as f:
        steps = [line.rstrip("\n") for line in f if line.strip()]
    for step in steps:
        verb, _, rest = step.partition(" ")
        if verb == "out":
            text = rest.replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t")
            sys.stdout.write(text)
            sys.stdout.flush()
            last_out = text
        elif verb == "seen":
            wanted = ("--- " + last_out + " ---").encode("utf-8")
            deadline = time.monotonic() + 60
            while True:
                with open(os.environ["FAKE_RADU_LOG"], "rb") as log:
                    if wanted in log.read():
                        break
                if time.monotonic() > deadline:
                    sys.exit(9)
                time.sleep(0.01)
        elif verb == "flood":
            count, _, text = rest.partition(" ")
            text = text.replace("\\r", "\r").replace("\\n", "\n")
            for _ in range(int(count)):
                sys.stdout.write(text)
            sys.stdout.flush()
        elif verb == "sleep":
            time.sleep(float(rest))
        elif verb == "listen":
            port = rest
            if rest == "forward":
                port = args[args.index("-L") + 1].split(":")[1]
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", int(port)))
            s.listen()
            listeners.append(s)
        elif verb == "read":
            data = os.read(0, int(rest))
            record(rec_path, read=data.decode("utf-8", "replace"))
        elif verb == "peek":
            ready, _, _ = select.select([0], [], [], float(rest))
            data = os.read(0, 64) if ready else b""
            record(rec_path, read=data.decode("utf-8", "replace"))
        elif verb == "ignore":
            signal.signal(getattr(signal, "SIG" + rest), signal.SIG_IGN)
        elif verb == "exit":
            sys.exit(int(rest))
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
