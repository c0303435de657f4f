#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Vantora

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: drive_settings
short_description: Set the vendor settings of Vantora Blu-ray drives
description:
  - Writes Peak Power Reducer, the quiet-drive mode and the audio-CD read-error mode of the
    maker's drives with C(vdu set --if-needed --json), which writes only what a drive does
    not hold already and confirms every write by reading it back.
  - A setting the drive holds already is not written (C(changed=false)); the drive then
    receives reads only.
  - In check mode C(vdu set --dry-run) makes every read and check of the real run and writes
    nothing; the task reports C(changed) as the real run would, and fails where it would
    (a disc in the drive, a setting not offered).
  - A refusal or failure fails the task with C(vdu)'s own message in I(msg) and its exit code
    in I(rc) (see C(vdu(1))); a refused drive is left as it was.
author:
  - Vantora BD Drive Utility team (@vantora)
attributes:
  check_mode:
    support: full
    description: C(vdu set --dry-run).
  diff_mode:
    support: full
    description: The values of the settings named, before and after, one entry per drive.
options:
  drive:
    description:
      - The drive, as C(vdu scan) names it (C(/dev/sg1), C(/dev/sr0), C(/dev/cdrom),
        C(/dev/disk/by-id/...); a drive letter such as C(E:) on Windows).
      - Without I(drive), I(model) and I(all), the first of the maker's drives.
      - Mutually exclusive with I(model) and I(all).
    type: str
  model:
    description:
      - The first of the maker's drives whose INQUIRY product is this, as C(vdu scan) shows
        it, whole (case and blanks at its ends do not count).
      - Mutually exclusive with I(drive) and I(all).
    type: str
  all:
    description:
      - Every one of the maker's drives, each written as soon as nothing keeps it back; the
        task fails when any of them does.
      - Mutually exclusive with I(drive) and I(model).
    type: bool
    default: false
  peak_power_reducer:
    description:
      - Peak Power Reducer on (C(true)) or off (C(false)).
    type: bool
  quiet_mode:
    description:
      - The quiet-drive mode. It cannot be chosen while Peak Power Reducer is or stays on.
    type: str
    choices: [persistent, quiet, performance, standard]
  read_error_mode:
    description:
      - The audio-CD read-error mode (SONVERA). The drive goes back to C(standard) at every
        power-off; the role C(vantora.bd.vdu) has the package write it again then.
    type: str
    choices: [perfect, master, standard]
  save:
    description:
      - Asks the drive to keep Peak Power Reducer and the quiet-drive mode across power-off.
      - The drive cannot show whether a setting was saved, so a value it holds unsaved counts
        as held and is not written again; after the drive's next power-off it shows its saved
        value, and the next run writes it, saved.
    type: bool
    default: false
  wait:
    description:
      - Seconds (at most 86400) to wait first for the drive to be there and to hold no disc
        (C(vdu set --wait)); C(0) does not wait, and a disc in a drive that needs a write fails
        the task (a drive that holds every setting named is only read).
    type: int
    default: 0
notes:
  - At least one of I(peak_power_reducer), I(quiet_mode) and I(read_error_mode) is needed.
  - The role C(vantora.bd.vdu) keeps the settings written at every plug-in, boot and resume.
extends_documentation_fragment:
  - vantora.bd.vdu
seealso:
  - module: vantora.bd.drive_info
'''

EXAMPLES = r'''
- name: Perfect Mode on every one of the maker's drives
  vantora.bd.drive_settings:
    all: true
    read_error_mode: perfect

- name: Quiet Mode kept in the drive, Peak Power Reducer off, on one drive
  vantora.bd.drive_settings:
    drive: /dev/disk/by-id/ata-VANTORA_BD-RE_VBR-1200_0123
    peak_power_reducer: false
    quiet_mode: quiet
    save: true

- name: Waits up to ten minutes for a disc to be taken out
  vantora.bd.drive_settings:
    model: BD-RE VBR-1200
    read_error_mode: master
    wait: 600
'''

RETURN = r'''
drives:
  description:
    - One entry per drive worked on, with the values of the settings named (C(true)/C(false)
      for Peak Power Reducer, the mode names as the options spell them; null where the
      drive offers none, and for the quiet-drive mode while Peak Power Reducer is on).
  returned: always, when vdu named a drive
  type: list
  elements: dict
  contains:
    device:
      description: The drive's name, as C(vdu scan) shows it.
      type: str
      sample: /dev/sg1
    before:
      description: The values the drive held when vdu read it before writing.
      type: dict
      sample: {read_error_mode: standard}
    after:
      description:
        - The values it holds after the run (in check mode, the values it would hold). A value
          whose write was not confirmed stays as it was before.
      type: dict
      sample: {read_error_mode: perfect}
rc:
  description: The exit code of C(vdu) (vdu(1), EXIT STATUS), e.g. 4 for a disc in the drive.
  returned: always
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vantora.bd.plugins.module_utils import vdu


def named_settings(params):
    """The settings the task names, in the order vdu writes them."""
    return [name for name in vdu.SETTINGS if params.get(name) is not None]


def set_args(params, check_mode):
    """vdu set's command line for the task."""
    args = ['set'] + vdu.selector_args(params)
    if params['peak_power_reducer'] is not None:
        args += ['--peak-power', 'on' if params['peak_power_reducer'] else 'off']
    if params['quiet_mode'] is not None:
        args += ['--quiet', params['quiet_mode']]
    if params['read_error_mode'] is not None:
        args += ['--read-error', params['read_error_mode']]
    if params['save']:
        args.append('--save')
    if params['wait']:
        args += ['--wait', str(params['wait'])]
    args.append('--if-needed')
    if check_mode:
        args.append('--dry-run')
    return args + ['--json'] + vdu.drive_args(params)


def drive_result(entry, names, dry_run):
    """device, before and after of one drive from vdu's entry for it: before
    as the read that decided found it, after from each result vdu confirmed
    (in a dry run, would have written) or found held."""
    before = {}
    after = {}
    current = vdu.plain_settings(entry.get('settings'), names)
    results = dict((r.get('setting'), r) for r in entry.get('results') or [])
    for name in names:
        result = results.get(name)
        if result is None:
            # Nothing planned for it: a refusal leaves the drive as it was.
            before[name] = after[name] = current[name]
            continue
        before[name] = vdu.plain_value(name, result.get('before'))
        took = dry_run or not result.get('written') or result.get('confirmed')
        after[name] = vdu.plain_value(name, result.get('value')) if took else before[name]
    return dict(device=entry.get('device'), before=before, after=after)


def main():
    argument_spec = vdu.common_argument_spec()
    argument_spec.update(
        all=dict(type='bool', default=False),
        peak_power_reducer=dict(type='bool'),
        quiet_mode=dict(type='str', choices=['persistent', 'quiet', 'performance', 'standard']),
        read_error_mode=dict(type='str', choices=['perfect', 'master', 'standard']),
        save=dict(type='bool', default=False),
        wait=dict(type='int', default=0),
    )
    module = AnsibleModule(argument_spec=argument_spec,
                           mutually_exclusive=[('drive', 'model')],
                           required_one_of=[vdu.SETTINGS],
                           supports_check_mode=True)
    params = module.params
    # all: false beside a drive is no conflict, so not mutually_exclusive.
    if params['all'] and (params['drive'] is not None or params['model'] is not None):
        module.fail_json(msg='all cannot be combined with drive or model')

    names = named_settings(params)
    rc, document = vdu.run_vdu(module, set_args(params, module.check_mode))
    dry_run = bool(document.get('dry_run'))
    drives = [drive_result(entry, names, dry_run) for entry in vdu.drive_entries(document)]
    result = dict(changed=bool(document.get('changed')), rc=rc, drives=drives)
    if module._diff:
        result['diff'] = [dict(before_header=d['device'], after_header=d['device'],
                               before=d['before'], after=d['after']) for d in drives]
    if rc != vdu.EXIT_DONE:
        module.fail_json(msg=vdu.error_text(document), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
