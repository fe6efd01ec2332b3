#!/usr/bin/python3
# Presses a button of the desktop's dialogs through AT-SPI (the accessibility bus the desktop
# started); runs in the desktop's root. Waits up to 20 s for the button to be there and usable.
#   atspi.py click NAME   the first action of the first button named NAME ("Add", "Cancel")
import sys
import time

import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def buttons(accessible, depth=0):
    if accessible is None or depth > 30:
        return
    try:
        role, name, count = accessible.get_role_name(), accessible.get_name(), accessible.get_child_count()
    except Exception:
        return
    if role in ('push button', 'button') and name:
        yield name.replace('_', ''), accessible
    for i in range(count):
        try:
            yield from buttons(accessible.get_child_at_index(i), depth + 1)
        except Exception:
            continue


def ready(button):
    states = button.get_state_set()
    return all(states.contains(s) for s in (Atspi.StateType.SHOWING, Atspi.StateType.VISIBLE,
                                             Atspi.StateType.SENSITIVE))


def find(wanted):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        for name, button in buttons(desktop.get_child_at_index(i)):
            if name == wanted and ready(button):
                return button
    return None


wanted = sys.argv[2]
deadline = time.time() + 20
button = find(wanted)
while button is None and time.time() < deadline:
    time.sleep(0.2)
    button = find(wanted)
if button is None:
    print('no button named', wanted)
    sys.exit(1)
# A dialog that has just appeared may not take input yet.
time.sleep(0.5)
print('pressed', wanted, button.get_action_iface().do_action(0))
