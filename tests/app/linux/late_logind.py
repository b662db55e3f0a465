'''python3-dbusmock's logind that takes its name only once a session is in place, as a logind
started after the agent would: its sessions are there by the time anyone can ask for them.
  /usr/bin/python3 -m dbusmock --template tests/app/linux/late_logind.py \
      -p '{"session": "ID", "locked": true}'
The mock first owns a name of its own, then also org.freedesktop.login1.'''

import dbus
import dbus.service

from dbusmock import mockobject
from dbusmock.templates import logind
from dbusmock.templates.logind import *  # noqa: F401,F403 (the manager's methods)

BUS_NAME = 'org.quorvane.test.LateLogind'


def load(mock, parameters):
    logind.load(mock, parameters)
    path = mock.AddSession(parameters['session'], 'seat0', dbus.UInt32(1000), 'tester', True)
    mockobject.objects[path].props['org.freedesktop.login1.Session']['LockedHint'] = \
        dbus.Boolean(parameters.get('locked', False))
    mock.logind_name = dbus.service.BusName(logind.BUS_NAME, mock.bus_name.get_bus(),
                                            do_not_queue=True)
