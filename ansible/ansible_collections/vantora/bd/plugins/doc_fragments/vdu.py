# -*- coding: utf-8 -*-
# Copyright: 2026 Vantora

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # What every module of the collection says of vdu itself.
    DOCUMENTATION = r'''
requirements:
  - C(vdu) on the host (the Debian package C(vdu), or the program itself), with the rights to
    open the drives (root, or the group that owns their C(/dev/sgN)).
options:
  vdu:
    description:
      - The C(vdu) program, a name looked up on the C(PATH) or a path.
    type: str
    default: vdu
notes:
  - To try it without the hardware, set C(VDU_DEMO=1) in the task's C(environment) and point
    I(vdu) at the native build's C(vdu) (see the collection's README).
'''
