# -*- coding: utf-8 -*-
# Copyright: 2026 Vantora
"""Runs vdu with --json and reads its one JSON document.

Every decision about a drive (what it holds, what would be written, what is
refused) is vdu's: this only builds its command line from the task's options
and turns its JSON and exit code into the task's result.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

# vdu's exit codes (vdu(1), EXIT STATUS).
EXIT_DONE = 0
EXIT_NO_SUCH_DRIVE = 2

# The settings, by the names of vdu's JSON and of the modules' options, in the
# order vdu writes them.
SETTINGS = ('peak_power_reducer', 'quiet_mode', 'read_error_mode')


def common_argument_spec():
    """The options every module of the collection takes."""
    return dict(
        vdu=dict(type='str', default='vdu'),
        drive=dict(type='str'),
        model=dict(type='str'),
    )


def selector_args(params):
    """vdu's words for the drive the task names: a DRIVE after "--" (so that
    a name that begins with "-" stays a name), --model PRODUCT, --all, or
    nothing for the first of the maker's drives."""
    if params.get('model') is not None:
        return ['--model', params['model']]
    if params.get('all'):
        return ['--all']
    return []


def drive_args(params):
    """What goes after every option: "--" and the drive, when one is named."""
    if params.get('drive') is not None:
        return ['--', params['drive']]
    return []


def find_vdu(module):
    """The program to run: a path as given, or a name looked up on the PATH."""
    program = module.params['vdu']
    if os.sep in program:
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            module.fail_json(msg='vdu program %s is not an executable file' % program)
        return program
    return module.get_bin_path(program, required=True)


def run_vdu(module, args):
    """Runs vdu ARGS (with --json among them); returns (exit code, JSON document).

    A run that prints no JSON document (not vdu, or a vdu too old for these
    options) fails the task with what it said."""
    command = [find_vdu(module)] + args
    rc, out, err = module.run_command(command)
    try:
        document = json.loads(out)
    except ValueError:
        document = None
    if not isinstance(document, dict) or 'exit_code' not in document:
        module.fail_json(msg='%s printed no JSON document of vdu: %s'
                         % (command[0], (err or out).strip()),
                         rc=rc, cmd=command, stdout=out, stderr=err)
    return rc, document


def error_text(document):
    """vdu's own words for a failure, from its JSON: with --all the messages of
    each drive that failed (each names its drive), else the run's messages
    (its text lines, then its error lines)."""
    failed = [line for entry in document.get('drives') or []
              if isinstance(entry, dict) and entry.get('exit_code')
              for line in entry.get('messages') or []]
    return ' '.join(failed or document.get('messages') or [])


def drive_entries(document):
    """The drives a run worked on: the entries of --all, or the one drive."""
    if isinstance(document.get('drives'), list):
        return document['drives']
    if 'device' in document:
        return [document]
    return []


def plain_settings(settings, names=SETTINGS):
    """The values of vdu's settings object by name: "on"/"off" as a boolean
    for Peak Power Reducer, the mode names as they are, None where the drive
    offers none (or the read failed)."""
    plain = {}
    for name in names:
        value = ((settings or {}).get(name) or {}).get('value')
        plain[name] = plain_value(name, value)
    return plain


def plain_value(name, value):
    if name == 'peak_power_reducer' and value is not None:
        return value == 'on'
    return value
