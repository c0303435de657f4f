#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Vantora

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_info
short_description: Read the settings of Vantora Blu-ray drives
description:
  - Reads the vendor settings (Peak Power Reducer, the quiet-drive mode and the audio-CD
    read-error mode) of the maker's drives on the host with C(vdu show --json).
  - Never writes to a drive; runs the same in check mode.
author:
  - Vantora BD Drive Utility team (@vantora)
attributes:
  check_mode:
    support: full
    description: Reads the drives in check mode too.
  diff_mode:
    support: none
    description: Nothing changes.
options:
  drive:
    description:
      - The drive, as C(vdu scan) names it (C(/dev/sg1), C(/dev/sr0), C(/dev/cdrom),
        C(/dev/disk/by-id/...); a drive letter such as C(E:) on Windows).
      - A drive that is not there, or not one of the maker's, fails the task.
      - Mutually exclusive with I(model).
    type: str
  model:
    description:
      - The first of the maker's drives whose INQUIRY product is this, as C(vdu scan) shows
        it, whole (case and blanks at its ends do not count).
      - None of that product gives an empty I(drives).
      - Mutually exclusive with I(drive).
    type: str
notes:
  - Without I(drive) and I(model), every one of the maker's drives (C(vdu show --all)); a host
    without one gives an empty I(drives), not a failure.
extends_documentation_fragment:
  - vantora.bd.vdu
seealso:
  - module: vantora.bd.drive_settings
'''

EXAMPLES = r'''
- name: Read the settings of every one of the maker's drives
  vantora.bd.drive_info:
  register: bd

- name: Show the read-error mode of each drive
  ansible.builtin.debug:
    msg: "{{ item.device }}: {{ item.settings.read_error_mode.value }}"
  loop: "{{ bd.drives }}"

- name: One drive by its stable name
  vantora.bd.drive_info:
    drive: /dev/disk/by-id/ata-VANTORA_BD-RE_VBR-1200_0123
'''

RETURN = r'''
drives:
  description:
    - One entry per drive read; empty when the host has none of the maker's drives (or none of
      I(model)).
  returned: success
  type: list
  elements: dict
  contains:
    device:
      description: The drive's name, as C(vdu scan) shows it.
      type: str
      sample: /dev/sg1
    vendor:
      description: The INQUIRY vendor.
      type: str
      sample: VANTORA
    product:
      description: The INQUIRY product.
      type: str
      sample: BD-RE  VBR-1200
    revision:
      description: The INQUIRY revision.
      type: str
      sample: "1.05"
    settings:
      description:
        - The settings as C(vdu --json) reports them, C(peak_power_reducer), C(quiet_mode)
          and C(read_error_mode), each with C(offered) and C(value) (C(on)/C(off), or the
          mode's name as C(vdu)'s options spell it; null when not offered, and for the
          quiet-drive mode while Peak Power Reducer is ON).
      type: dict
      sample:
        peak_power_reducer: {offered: true, value: "off"}
        quiet_mode: {offered: true, value: quiet}
        read_error_mode: {offered: true, value: standard}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vantora.bd.plugins.module_utils import vdu

INFO_FIELDS = ('device', 'vendor', 'product', 'revision', 'settings')


def show_args(params):
    """vdu show for the drive named, the first of a model, or every drive."""
    if params['drive'] is None and params['model'] is None:
        return ['show', '--all', '--json']
    return ['show'] + vdu.selector_args(params) + ['--json'] + vdu.drive_args(params)


def none_selected(params, rc, document):
    """No drive to read, which is a report of its own: no maker's drive at
    all, or none of the model asked for. A drive named that is not there (or
    not the maker's) is a mistake in the task instead."""
    return (rc == vdu.EXIT_NO_SUCH_DRIVE and params['drive'] is None
            and not vdu.drive_entries(document))


def main():
    module = AnsibleModule(argument_spec=vdu.common_argument_spec(),
                           mutually_exclusive=[('drive', 'model')],
                           supports_check_mode=True)
    rc, document = vdu.run_vdu(module, show_args(module.params))
    if none_selected(module.params, rc, document):
        module.exit_json(changed=False, drives=[])
    if rc != vdu.EXIT_DONE:
        module.fail_json(msg=vdu.error_text(document), rc=rc)
    drives = [dict((field, entry.get(field)) for field in INFO_FIELDS)
              for entry in vdu.drive_entries(document)]
    module.exit_json(changed=False, drives=drives)


if __name__ == '__main__':
    main()
