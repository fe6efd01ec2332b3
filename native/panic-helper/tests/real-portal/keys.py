#!/usr/bin/python3
# Key presses into a headless gnome-shell through mutter's org.gnome.Mutter.RemoteDesktop (which
# reaches Wayland clients and the shell's own key bindings alike); runs in the desktop's root, on
# its session bus. One remote-desktop session per run.
#   keys.py CHORD [--hold SECONDS]   e.g. ctrl+alt+v; the chord's keys are held that long
import sys
import time

import dbus

KEYSYMS = {'ctrl': 0xffe3, 'control': 0xffe3, 'alt': 0xffe9, 'shift': 0xffe1, 'super': 0xffeb,
           'return': 0xff0d, 'escape': 0xff1b, 'space': 0x20}
KEYSYMS.update({c: ord(c) for c in 'abcdefghijklmnopqrstuvwxyz0123456789'})
KEYSYMS.update({f'f{i}': 0xffbe + i - 1 for i in range(1, 13)})

arguments = sys.argv[1:]
hold = 0.05
if '--hold' in arguments:
    at = arguments.index('--hold')
    hold = float(arguments[at + 1])
    del arguments[at:at + 2]
keysyms = [KEYSYMS[name.lower()] for name in arguments[0].split('+')]

bus = dbus.SessionBus()
desktop = bus.get_object('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop')
path = desktop.CreateSession(dbus_interface='org.gnome.Mutter.RemoteDesktop')
session = dbus.Interface(bus.get_object('org.gnome.Mutter.RemoteDesktop', path),
                         'org.gnome.Mutter.RemoteDesktop.Session')
session.Start()
time.sleep(0.3)
for keysym in keysyms:
    session.NotifyKeyboardKeysym(dbus.UInt32(keysym), True)
    time.sleep(0.02)
time.sleep(hold)
for keysym in reversed(keysyms):
    session.NotifyKeyboardKeysym(dbus.UInt32(keysym), False)
    time.sleep(0.02)
session.Stop()
