#!/usr/bin/env python3
"""Time from launch to a usable login window (directory loaded, controls enabled) when every
server-info endpoint refuses the connection, and when every endpoint accepts and stays silent.
Usage: bench/startup.py BUILD_DIR [RUNS]"""
import os, socket, statistics, subprocess, sys, tempfile, time, pathlib

build = pathlib.Path(sys.argv[1]).resolve()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
app = build / "bin" / "quillmere"

def run_once(host_a, host_b):
    with tempfile.TemporaryDirectory() as home:
        res = pathlib.Path(home) / "res"
        res.mkdir()
        (res / "service.ini").write_text(f"[service]\nserverInfoHostA={host_a}\nserverInfoHostB={host_b}\n")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   QUILLMERE_RESOURCE_DIR=str(res), QT_QPA_PLATFORM="offscreen")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        log = pathlib.Path(home) / "data" / "Quillmere" / "quillmere.log"
        start = time.monotonic()
        proc = subprocess.Popen([str(app)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while time.monotonic() - start < 120:
                if log.exists() and "initDefaultSettings is invoked." in log.read_text(errors="replace"):
                    return time.monotonic() - start
                time.sleep(0.01)
            return float("nan")
        finally:
            proc.terminate()
            proc.wait(10)

silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(64)
sport = silent.getsockname()[1]
rows = []
for label, a, b in [("every endpoint refused", "127.0.0.1:1", "127.0.0.1:1"),
                    ("every endpoint silent", f"127.0.0.1:{sport}", f"127.0.0.1:{sport}")]:
    times = [run_once(a, b) for _ in range(runs)]
    rows.append((label, statistics.median(times), min(times), max(times)))
print("| case | median s | min s | max s |")
print("|---|---|---|---|")
for label, med, lo, hi in rows:
    print(f"| {label} | {med:.2f} | {lo:.2f} | {hi:.2f} |")
