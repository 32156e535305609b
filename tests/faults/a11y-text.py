#!/usr/bin/python3
"""Prints the texts of a running Qt app's windows as its accessibility interface shows them to a
screen reader: one line per top-level window, "title<TAB>text | text | ...". Needs the app started
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on a session bus where the AT-SPI bus runs.

usage: a11y-text.py PID
"""
import sys

import dbus

ACC = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"


def a11y_bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(str(address))


def app_name(bus, pid):
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            if int(daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")) == pid:
                return str(name)
        except dbus.DBusException:
            pass
    return None


def texts(bus, name, path, out, depth=0):
    if depth > 40:
        return
    obj = bus.get_object(name, path, introspect=False)
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    try:
        label = str(props.Get(ACC, "Name"))
    except dbus.DBusException:
        label = ""
    text = ""
    try:
        count = int(props.Get("org.a11y.atspi.Text", "CharacterCount"))
        text = str(obj.GetText(0, count, dbus_interface="org.a11y.atspi.Text"))
    except dbus.DBusException:
        pass
    for t in (label, text):
        t = " ".join(t.split())
        if t and t not in out:
            out.append(t)
    for child_name, child_path in obj.GetChildren(dbus_interface=ACC):
        texts(bus, str(child_name), str(child_path), out, depth + 1)


def main():
    pid = int(sys.argv[1])
    bus = a11y_bus()
    name = app_name(bus, pid)
    if not name:
        sys.exit("no accessible app with pid %d" % pid)
    root = bus.get_object(name, ROOT, introspect=False)
    for child_name, child_path in root.GetChildren(dbus_interface=ACC):
        out = []
        texts(bus, str(child_name), str(child_path), out)
        if out:
            print(out[0] + "\t" + " | ".join(out[1:]))


if __name__ == "__main__":
    main()
