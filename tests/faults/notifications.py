#!/usr/bin/python3
"""A desktop notification service on the fault suite's private session bus: owns
org.freedesktop.Notifications, answers Notify with an id and appends one line per notice,
"summary<TAB>body", to the file given. Writes FILE.ready once the name is owned.

usage: notifications.py FILE
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, path, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.out = out
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        with open(self.out, "a", encoding="utf-8") as f:
            f.write("%s\t%s\n" % (summary, body.replace("\n", " ")))
        if replaces:
            return replaces
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("faults", "quillmere", "1", "1.2")


def main():
    out = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    Notifications(bus, "/org/freedesktop/Notifications", out)
    open(out, "a").close()
    with open(out + ".ready", "w") as f:
        f.write(name.get_name() + "\n")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
