#!/usr/bin/python3
"""A stand-in for logind on a test system bus: owns org.freedesktop.login1 and, at
/org/freedesktop/login1 (interface org.freedesktop.login1.Manager), sends PrepareForSleep(true) on
SIGUSR1 and PrepareForSleep(false) on SIGUSR2, appending "epoch_ms true|false" to FILE at each.
Answers Inhibit with a pipe's read end, as logind does. Writes FILE.ready once the name is owned.

usage: DBUS_SYSTEM_BUS_ADDRESS=... logind.py FILE
"""
import os
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/login1")
        self.out = out
        self.held = []

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        r, w = os.pipe()
        self.held.append(w)
        fd = dbus.types.UnixFd(r)
        os.close(r)
        return fd

    def send(self, start):
        with open(self.out, "a", encoding="utf-8") as f:
            f.write("%d %s\n" % (int(time.time() * 1000), "true" if start else "false"))
        self.PrepareForSleep(dbus.Boolean(start))
        return GLib.SOURCE_CONTINUE


def main():
    out = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(NAME, bus)
    manager = Manager(bus, out)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, manager.send, True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, manager.send, False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    open(out, "a").close()
    with open(out + ".ready", "w") as f:
        f.write(name.get_name() + "\n")
    loop = GLib.MainLoop()
    loop.run()


if __name__ == "__main__":
    main()
