#!/usr/bin/env python3
"""Prints the text of an X selection (default CLIPBOARD) as its owner answers it.

usage: clipboard.py [--selection NAME] [--timeout SECS]
Exit status 0 with the text on stdout; 2 when nobody owns the selection; 3 when the owner does
not answer within the time-out (a program whose event loop is stuck answers nothing); 1 when the
display cannot be opened. Xlib through ctypes: nothing beyond libX11 is needed."""
import argparse
import ctypes
import ctypes.util
import sys
import time

SELECTION_NOTIFY = 31


class SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", SelectionEvent), ("pad", ctypes.c_long * 24)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--selection", default="CLIPBOARD")
    ap.add_argument("--timeout", type=float, default=5.0)
    args = ap.parse_args()

    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.stderr.write("clipboard.py: cannot open the display\n")
        return 1
    try:
        selection = x.XInternAtom(dpy, args.selection.encode(), 0)
        if x.XGetSelectionOwner(dpy, selection) == 0:
            return 2
        win = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        target = x.XInternAtom(dpy, b"UTF8_STRING", 0)
        prop = x.XInternAtom(dpy, b"QM_SELECTION", 0)
        x.XConvertSelection(dpy, selection, target, prop, win, 0)
        x.XFlush(dpy)
        deadline = time.monotonic() + args.timeout
        ev = XEvent()
        while time.monotonic() < deadline:
            while x.XPending(dpy):
                x.XNextEvent(dpy, ctypes.byref(ev))
                if ev.type != SELECTION_NOTIFY:
                    continue
                if ev.selection.property == 0:
                    return 2
                kind, fmt = ctypes.c_ulong(), ctypes.c_int()
                count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
                x.XGetWindowProperty(dpy, win, prop, 0, 1 << 20, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
                text = ctypes.string_at(data, count.value) if data else b""
                if data:
                    x.XFree(data)
                sys.stdout.write(text.decode("utf-8", "replace"))
                return 0
            time.sleep(0.005)
        return 3
    finally:
        x.XCloseDisplay(dpy)


if __name__ == "__main__":
    sys.exit(main())
