'''A tray host's StatusNotifierWatcher for python3-dbusmock, so that Qt finds a system tray:
  /usr/bin/python3 -m dbusmock --template scripts/status_notifier_watcher.py
Every RegisterStatusNotifierItem call is logged by the mock (GetMethodCalls).'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
    }, signature='sv'))
    mock.AddMethod(MAIN_IFACE, 'RegisterStatusNotifierItem', 's', '', '')
