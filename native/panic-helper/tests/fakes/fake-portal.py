#!/usr/bin/python3
# A scriptable desktop portal on the session bus: the GlobalShortcuts interface, its Request and
# Session objects, and the host Registry. Commands come as JSON lines on standard input; every
# call it gets is written as a JSON line on standard output.
#   {"cmd": "script", "bind_response": 0, "grant": true, "handle_type": "s"}  answers to give
#   {"cmd": "activate"}   Activated for every shortcut of the last bound session
#   {"cmd": "vanish"} / {"cmd": "appear"}   gives up / takes the portal's bus name again
import json
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts'

script = {'bind_response': 0, 'grant': True, 'handle_type': 's'}
bound = {'session': None, 'ids': []}


def record(event, **fields):
    print(json.dumps({'event': event, **fields}), flush=True)


def plain(value):
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64)):
        return int(value)
    return str(value)


def object_path(kind, sender, token):
    return f'{PATH}/{kind}/{sender[1:].replace(".", "_")}/{token}'


def emit(path, interface, member, *args):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    message.append(*args)
    bus.send_message(message)


def respond(request, code, results):
    emit(request, 'org.freedesktop.portal.Request', 'Response', dbus.UInt32(code),
         dbus.Dictionary(results, signature='sv'))
    return False


class Session(dbus.service.Object):
    def __init__(self, handle):
        super().__init__(bus, handle)
        self.handle = handle

    @dbus.service.method('org.freedesktop.portal.Session', in_signature='', out_signature='')
    def Close(self):
        record('Close', session=self.handle)
        if bound['session'] == self.handle:
            bound['session'] = None
        self.remove_from_connection()


class Portal(dbus.service.Object):
    @dbus.service.method('org.freedesktop.host.portal.Registry', in_signature='sa{sv}')
    def Register(self, app_id, options):
        record('Register', app_id=str(app_id), options=plain(options))

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == 'version':
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(
            'no such property', name='org.freedesktop.DBus.Error.UnknownProperty')

    @dbus.service.method(SHORTCUTS, in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender):
        record('CreateSession', options=plain(options))
        request = object_path('request', sender, str(options['handle_token']))
        handle = object_path('session', sender, str(options['session_handle_token']))
        Session(handle)
        value = dbus.ObjectPath(handle) if script['handle_type'] == 'o' else dbus.String(handle)
        GLib.idle_add(respond, request, 0, {'session_handle': value})
        return dbus.ObjectPath(request)

    @dbus.service.method(SHORTCUTS, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                         sender_keyword='sender')
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        record('BindShortcuts', session=str(session), shortcuts=plain(shortcuts),
               parent_window=str(parent_window), options=plain(options))
        request = object_path('request', sender, str(options['handle_token']))
        code = script['bind_response']
        granted = dbus.Array(signature='(sa{sv})')
        if code == 0 and script['grant']:
            for shortcut_id, properties in shortcuts:
                granted.append(dbus.Struct((shortcut_id, dbus.Dictionary({
                    'description': properties['description'],
                    'trigger_description': dbus.String(
                        'Press ' + str(properties.get('preferred_trigger', '')),
                        ),
                }, signature='sv'))))
            bound.update(session=str(session), ids=[str(s[0]) for s in shortcuts])
        GLib.idle_add(respond, request, code, {'shortcuts': granted} if code == 0 else {})
        return dbus.ObjectPath(request)


def command(line):
    order = json.loads(line)
    what = order.pop('cmd')
    if what == 'script':
        script.update(order)
    elif what == 'activate':
        for shortcut_id in bound['ids']:
            emit(PATH, SHORTCUTS, 'Activated', dbus.ObjectPath(bound['session']),
                 dbus.String(shortcut_id), dbus.UInt64(0), dbus.Dictionary({}, signature='sv'))
    elif what == 'vanish':
        bus.release_name(NAME)
        bound.update(session=None, ids=[])
    elif what == 'appear':
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    record('done', cmd=what)


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command(line)
    return True


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, PATH)
bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
record('ready')
loop.run()
