#!/usr/bin/python3
# A scriptable desktop portal on the session bus: the GlobalShortcuts interface, its Request and
# Session objects, the host Registry, and a desktop backend's name beside it. Commands come as
# JSON lines on standard input; every call it gets is written as a JSON line on standard output.
# The first argument, a JSON object, is the script in force before the portal's name is taken.
#   {"cmd": "script", ...}   how to answer from now on (defaults below):
#       bind_response: the code of BindShortcuts' Response (GNOME grants with 2)
#       grant: whether that Response holds the shortcuts
#       trigger: the trigger_description given (default "Press " + the preferred trigger)
#       answer: false to leave BindShortcuts unanswered, as a desktop whose user has not decided
#       register_error: an error name for Registry.Register
#       silent: true to answer no method call at all
#       handle_type: "s" or "o", how the session handle is sent
#   {"cmd": "answer"}      answers the BindShortcuts left unanswered, as scripted now
#   {"cmd": "activate", "repeats": 0, "release": true}
#                          Activated for the bound shortcut (repeated while held), then Deactivated
#   {"cmd": "stranger_activate"}   the same Activated, sent by another connection
#   {"cmd": "shortcuts_changed", "trigger": "..."}   ShortcutsChanged for the bound session
#   {"cmd": "vanish"} / {"cmd": "appear"}            gives up / takes the portal's bus name again
#   {"cmd": "restart_backend"}     the backend's name changes owner, as when it restarts
import json
import sys
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
BACKEND = 'org.freedesktop.impl.portal.desktop.fake'
PATH = '/org/freedesktop/portal/desktop'
SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts'

script = {'bind_response': 0, 'grant': True, 'trigger': None, 'answer': True,
          'register_error': None, 'silent': False, 'handle_type': 's'}
bound = {'session': None, 'ids': [], 'preferred': ''}
pending = []
exported = []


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


def emit(connection, path, interface, member, *args):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    message.append(*args)
    connection.send_message(message)


def respond(request, code, results):
    emit(bus, request, 'org.freedesktop.portal.Request', 'Response', dbus.UInt32(code),
         dbus.Dictionary(results, signature='sv'))
    return False


def described(preferred):
    trigger = script['trigger']
    return 'Press ' + preferred if trigger is None else trigger


def shortcut_list(ids_and_triggers):
    return dbus.Array([dbus.Struct((shortcut_id, dbus.Dictionary({
        'description': dbus.String('Panic shutdown'),
        'trigger_description': dbus.String(trigger),
    }, signature='sv'))) for shortcut_id, trigger in ids_and_triggers], signature='(sa{sv})')


class Closable(dbus.service.Object):
    def __init__(self, path, kind):
        super().__init__(bus, path)
        self.path = path
        exported.append(self)
        self.kind = kind

    def unexport(self):
        if self in exported:
            exported.remove(self)
            self.remove_from_connection()


class Session(Closable):
    def __init__(self, path):
        super().__init__(path, 'session')

    @dbus.service.method('org.freedesktop.portal.Session', in_signature='', out_signature='')
    def Close(self):
        record('Close', session=self.path)
        if bound['session'] == self.path:
            bound.update(session=None, ids=[])
        self.unexport()


class Request(Closable):
    def __init__(self, path):
        super().__init__(path, 'request')

    @dbus.service.method('org.freedesktop.portal.Request', in_signature='', out_signature='')
    def Close(self):
        record('RequestClose', request=self.path)
        pending[:] = [p for p in pending if p[0] != self.path]
        self.unexport()


class Backend(dbus.service.FallbackObject):
    """A backend's own session objects, which a client may close there directly."""

    @dbus.service.method('org.freedesktop.impl.portal.Session', in_signature='', out_signature='',
                         rel_path_keyword='path')
    def Close(self, path):
        record('BackendClose', session=PATH + '/session' + path)


class Portal(dbus.service.Object):
    @dbus.service.method('org.freedesktop.host.portal.Registry', in_signature='sa{sv}',
                         async_callbacks=('reply', 'error'))
    def Register(self, app_id, options, reply, error):
        record('Register', app_id=str(app_id), options=plain(options))
        if script['silent']:
            return
        if script['register_error']:
            error(dbus.exceptions.DBusException('app unknown', name=script['register_error']))
        else:
            reply()

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface, name, reply, error):
        record('Get', interface=str(interface), name=str(name))
        if script['silent']:
            return
        if interface == SHORTCUTS and name == 'version':
            reply(dbus.UInt32(1))
        else:
            error(dbus.exceptions.DBusException(
                'no such property', name='org.freedesktop.DBus.Error.UnknownProperty'))

    @dbus.service.method(SHORTCUTS, in_signature='a{sv}', out_signature='o', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def CreateSession(self, options, sender, reply, error):
        record('CreateSession', options=plain(options))
        if script['silent']:
            return
        request = object_path('request', sender, str(options['handle_token']))
        handle = object_path('session', sender, str(options['session_handle_token']))
        if any(o.path == handle for o in exported):
            error(dbus.exceptions.DBusException('session exists', name='org.freedesktop.DBus.Error.Failed'))
            return
        Session(handle)
        value = dbus.ObjectPath(handle) if script['handle_type'] == 'o' else dbus.String(handle)
        reply(dbus.ObjectPath(request))
        GLib.idle_add(respond, request, 0, {'session_handle': value})

    @dbus.service.method(SHORTCUTS, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                         sender_keyword='sender', async_callbacks=('reply', 'error'))
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender, reply, error):
        record('BindShortcuts', session=str(session), shortcuts=plain(shortcuts),
               parent_window=str(parent_window), options=plain(options))
        if script['silent']:
            return
        request = object_path('request', sender, str(options['handle_token']))
        Request(request)
        reply(dbus.ObjectPath(request))
        pending.append((request, str(session), [(str(s[0]), str(s[1].get('preferred_trigger', '')))
                                                for s in shortcuts]))
        if script['answer']:
            GLib.idle_add(answer_pending)


def answer_pending():
    for request, session, shortcuts in pending:
        code = script['bind_response']
        results = {}
        if script['grant']:
            results['shortcuts'] = shortcut_list([(i, described(t)) for i, t in shortcuts])
            bound.update(session=session, ids=[i for i, _ in shortcuts],
                         preferred=shortcuts[0][1] if shortcuts else '')
        respond(request, code, results)
    pending.clear()
    return False


def command(line):
    order = json.loads(line)
    what = order.pop('cmd')
    if what == 'script':
        script.update(order)
    elif what == 'answer':
        answer_pending()
    elif what in ('activate', 'stranger_activate'):
        sender = stranger if what == 'stranger_activate' else bus
        for repeat in range(order.get('repeats', 0) + 1):
            for shortcut_id in bound['ids']:
                emit(sender, PATH, SHORTCUTS, 'Activated', dbus.ObjectPath(bound['session']),
                     dbus.String(shortcut_id), dbus.UInt64(repeat), dbus.Dictionary({}, signature='sv'))
            sender.flush()
            if repeat:
                time.sleep(0.03)
        if order.get('release', True):
            for shortcut_id in bound['ids']:
                emit(sender, PATH, SHORTCUTS, 'Deactivated', dbus.ObjectPath(bound['session']),
                     dbus.String(shortcut_id), dbus.UInt64(0), dbus.Dictionary({}, signature='sv'))
    elif what == 'shortcuts_changed':
        emit(bus, PATH, SHORTCUTS, 'ShortcutsChanged', dbus.ObjectPath(bound['session']),
             shortcut_list([(i, order['trigger']) for i in bound['ids']]))
    elif what == 'vanish':
        bus.release_name(NAME)
        for o in list(exported):
            o.unexport()
        bound.update(session=None, ids=[])
        pending.clear()
    elif what == 'appear':
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    elif what == 'restart_backend':
        backend_bus.release_name(BACKEND)
        backend_bus.request_name(BACKEND, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    record('done', cmd=what)


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command(line)
    return True


if len(sys.argv) > 1:
    script.update(json.loads(sys.argv[1]))
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(dbus.bus.BUS_SESSION)
stranger = dbus.bus.BusConnection(dbus.bus.BUS_SESSION)
backend_bus = dbus.bus.BusConnection(dbus.bus.BUS_SESSION)
portal = Portal(bus, PATH)
backend = Backend(backend_bus, PATH + "/session")
bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
backend_bus.request_name(BACKEND, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
record('ready')
loop.run()
