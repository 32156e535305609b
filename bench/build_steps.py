#!/usr/bin/env python3
"""What each of the build's speed-ups is worth, on a sample of a built tree's own units.

Compiles a few units (the libraries' and the tests') as the build does and, where the build
gives -g1, with full debug information; links a few test executables with lld and with ld.bfd. Every command runs without ccache, REPEAT times; the CPU time (user + system of
the compiler or linker and its children) is the figure, the wall time and the load average stand
beside it. Objects and executables go to a temporary directory: the build tree is left as it was.

Usage: bench/build_steps.py [BUILD_DIR] [REPEAT]   (default: build 3); BUILD_DIR built first.
"""
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
repeat = int(sys.argv[2] if len(sys.argv) > 2 else 3)
# Two of the core library, one of the widget layer, a tunnel test, a widget test, a support file.
UNITS = ["src/tunnel/ProxyFront.cpp", "src/chooser/ServerChooser.cpp", "src/app/LoginWindow.cpp",
         "tests/tunnel/tst_proxyfront.cpp", "tests/app/tst_loginflow.cpp",
         "tests/support/AppUnderTest.cpp"]
LINKS = ["tst_proxyfront", "tst_loginflow", "tst_serverinfoparser", "tst_tunnel"]


def timed(argv, cwd):
    """CPU seconds and wall seconds of one run of argv (which must succeed)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def best_of(argv, cwd):
    runs = [timed(argv, cwd) for _ in range(repeat)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def without_launcher(argv):
    # "cmake -E env VAR=... ccache c++ ..." or "ccache c++ ...": keep the compiler on.
    while argv and (os.path.basename(argv[0]) in ("ccache", "cmake") or argv[0] in ("-E", "env")
                    or "=" in argv[0]):
        argv = argv[1:]
    return argv


def compile_variants(entry, out):
    argv = without_launcher(shlex.split(entry["command"]))
    argv[argv.index("-o") + 1] = out
    yield "as built", argv
    if "-g1" in argv:
        yield "full debug info (-g)", [a for a in argv if a != "-g1"]


def link_command(target):
    cmds = subprocess.run(["ninja", "-C", build, "-t", "commands", target], check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()
    return cmds[-1]


def main():
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(f"build_steps: {build}, best of {repeat}, load {os.getloadavg()}")
    print(f"{'unit or target':40} {'variant':24} {'CPU s':>7} {'wall s':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for unit in UNITS:
            path = os.path.join(source_root, unit)
            entry = next((e for e in db if os.path.realpath(e["file"]) == os.path.realpath(path)),
                         None)
            if entry is None:
                print(f"{unit:40} (not in compile_commands.json)")
                continue
            for name, argv in compile_variants(entry, os.path.join(tmp, "unit.o")):
                cpu, wall = best_of(argv, entry["directory"])
                print(f"{unit:40} {name:24} {cpu:7.2f} {wall:7.2f}", flush=True)
        for target in LINKS:
            cmd = link_command(target)
            # "... -o tests/x/tst_y ..." (ninja prints "cd DIR && ..." for some rules)
            cmd = re.sub(r"(-o\s+)\S+", lambda m: m.group(1) + os.path.join(tmp, "exe"), cmd, 1)
            for name, flag in (("lld", "-fuse-ld=lld"), ("ld.bfd", "-fuse-ld=bfd")):
                argv = ["sh", "-c", re.sub(r"-fuse-ld=\S+", "", cmd) + " " + flag]
                cpu, wall = best_of(argv, build)
                print(f"{target:40} {'link, ' + name:24} {cpu:7.2f} {wall:7.2f}", flush=True)
    print(f"load at the end {os.getloadavg()}")


main()
