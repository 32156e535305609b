#!/usr/bin/python3
"""Looks at a running Qt app over the accessibility bus (AT-SPI), as a screen reader does. Needs the
app started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on a session bus where the AT-SPI bus and its
registry run.

usage: atspi-probe.py walk PID
         One JSON object: {"windows": [{"name", "role", "nodes": [...]}], "unnamed": [...]}. Each node
         has path, role, name, description, states and, for a value, value/max. "unnamed" lists every
         focusable or interactive control that has no name.
       atspi-probe.py watch PID
         Registers for name, value and focus events and prints one JSON line per event of the app
         ({"event", "role", "name", "value"}) until stdin closes. Prints "ready" once registered.
"""
import json
import os
import sys

import dbus

ACC = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"
PROPS = "org.freedesktop.DBus.Properties"

# AtspiStateType
STATES = {4: "checked", 8: "enabled", 11: "focusable", 12: "focused", 23: "selected", 25: "showing", 30: "visible"}
# Roles a person acts on, whether or not Qt lets them take the focus.
INTERACTIVE = {
    "push button", "toggle button", "check box", "radio button", "combo box", "menu item", "check menu item",
    "radio menu item", "menu", "text", "entry", "password text", "spin button", "slider", "link", "scroll bar",
    "page tab",
}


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


def states_of(obj):
    words = obj.GetState(dbus_interface=ACC)
    bits = int(words[0]) | (int(words[1]) << 32)
    return sorted(word for bit, word in STATES.items() if bits & (1 << bit))


def node(bus, name, path, trail, out, depth=0):
    if depth > 40:
        return
    obj = bus.get_object(name, path, introspect=False)
    props = dbus.Interface(obj, PROPS)
    role = str(obj.GetRoleName(dbus_interface=ACC))
    entry = {
        "path": "/".join(trail + [role]),
        "role": role,
        "name": str(props.Get(ACC, "Name")),
        "description": str(props.Get(ACC, "Description")),
        "states": states_of(obj),
    }
    interfaces = [str(i) for i in obj.GetInterfaces(dbus_interface=ACC)]
    if "org.a11y.atspi.Value" in interfaces:
        entry["value"] = float(props.Get("org.a11y.atspi.Value", "CurrentValue"))
        entry["max"] = float(props.Get("org.a11y.atspi.Value", "MaximumValue"))
    out.append(entry)
    for child_name, child_path in obj.GetChildren(dbus_interface=ACC):
        node(bus, str(child_name), str(child_path), trail + [role], out, depth + 1)


def walk(pid):
    bus = a11y_bus()
    name = app_name(bus, pid)
    if not name:
        sys.exit("no accessible app with pid %d" % pid)
    root = bus.get_object(name, ROOT, introspect=False)
    windows, unnamed = [], []
    for child_name, child_path in root.GetChildren(dbus_interface=ACC):
        nodes = []
        node(bus, str(child_name), str(child_path), [], nodes)
        if not nodes:
            continue
        windows.append({"name": nodes[0]["name"], "role": nodes[0]["role"], "nodes": nodes})
        for n in nodes[1:]:
            if ("focusable" in n["states"] or n["role"] in INTERACTIVE) and not n["name"].strip():
                unnamed.append(nodes[0]["name"] + ": " + n["path"])
    print(json.dumps({"windows": windows, "unnamed": unnamed}, ensure_ascii=False))


def watch(pid):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = a11y_bus()
    name = app_name(bus, pid)
    if not name:
        sys.exit("no accessible app with pid %d" % pid)
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", introspect=False)
    # Qt sends object events only while a listener is registered, as Orca is.
    for event in ("object:", "Object:PropertyChange:AccessibleName", "Object:PropertyChange:AccessibleValue",
                  "Object:StateChanged:Focused"):
        registry.RegisterEvent(event, dbus_interface="org.a11y.atspi.Registry")

    def report(kind, detail1, _detail2, _value, *_rest, path=None, sender=None, member=None):
        if sender != name:
            return
        if member == "StateChanged" and (kind != "focused" or int(detail1) != 1):
            return
        obj = bus.get_object(sender, path, introspect=False)
        props = dbus.Interface(obj, PROPS)
        try:
            line = {"event": member + ":" + str(kind), "role": str(obj.GetRoleName(dbus_interface=ACC)),
                    "name": str(props.Get(ACC, "Name"))}
            if member == "PropertyChange" and kind == "accessible-value":
                line["value"] = float(props.Get("org.a11y.atspi.Value", "CurrentValue"))
        except dbus.DBusException:
            return
        print(json.dumps(line, ensure_ascii=False), flush=True)

    for member in ("PropertyChange", "StateChanged"):
        bus.add_signal_receiver(report, signal_name=member, dbus_interface="org.a11y.atspi.Event.Object",
                                path_keyword="path", sender_keyword="sender", member_keyword="member")
    loop = GLib.MainLoop()
    # The test closes stdin when it has seen enough.
    GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, lambda *_: bool(os.read(0, 512)) or loop.quit())
    print("ready", flush=True)
    loop.run()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("walk", "watch"):
        sys.exit(__doc__)
    (walk if sys.argv[1] == "walk" else watch)(int(sys.argv[2]))


if __name__ == "__main__":
    main()
