# -*- coding: utf-8 -*-
# Copyright: 2026 Vantora
"""What the modules make of vdu's command line and JSON where the plays cannot show it: a
drive name that begins with a dash, a write vdu did not confirm, output that is no JSON of
vdu's, and which drives' words make the message."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.vantora.bd.plugins.module_utils import vdu
from ansible_collections.vantora.bd.plugins.modules import drive_info, drive_settings


def settings_params(**given):
    params = dict(vdu='vdu', drive=None, model=None, all=False, peak_power_reducer=None,
                  quiet_mode=None, read_error_mode=None, save=False, wait=0)
    params.update(given)
    return params


@pytest.mark.parametrize('given, check_mode, expected', [
    # A name that begins with "-" stays the drive's name: it comes after "--".
    (dict(drive='-odd', read_error_mode='perfect'), False,
     ['set', '--read-error', 'perfect', '--if-needed', '--json', '--', '-odd']),
    (dict(model='BD-RE VBR-1200', peak_power_reducer=False, quiet_mode='quiet', save=True,
          wait=600), True,
     ['set', '--model', 'BD-RE VBR-1200', '--peak-power', 'off', '--quiet', 'quiet', '--save',
      '--wait', '600', '--if-needed', '--dry-run', '--json']),
    (dict(all=True, peak_power_reducer=True), False,
     ['set', '--all', '--peak-power', 'on', '--if-needed', '--json']),
])
def test_set_command_line(given, check_mode, expected):
    assert drive_settings.set_args(settings_params(**given), check_mode) == expected


@pytest.mark.parametrize('given, expected', [
    (dict(drive=None, model=None), ['show', '--all', '--json']),
    (dict(drive='--all', model=None), ['show', '--json', '--', '--all']),
    (dict(drive=None, model='X'), ['show', '--model', 'X', '--json']),
])
def test_show_command_line(given, expected):
    assert drive_info.show_args(given) == expected


def test_a_write_not_confirmed_leaves_after_as_before():
    entry = {'device': '/dev/sg1',
             'settings': {'peak_power_reducer': {'offered': True, 'value': 'off'},
                          'read_error_mode': {'offered': True, 'value': 'master'}},
             'results': [
                 {'setting': 'peak_power_reducer', 'value': 'on', 'before': 'off',
                  'written': True, 'confirmed': False},
                 {'setting': 'read_error_mode', 'value': 'master', 'before': 'standard',
                  'written': True, 'confirmed': True}]}
    result = drive_settings.drive_result(entry, ['peak_power_reducer', 'read_error_mode'], False)
    assert result == dict(device='/dev/sg1',
                          before=dict(peak_power_reducer=False, read_error_mode='standard'),
                          after=dict(peak_power_reducer=False, read_error_mode='master'))


@pytest.mark.parametrize('rc, document, drive, none', [
    # No maker's drive at all, or none of a model: a report of its own.
    (2, {'exit_code': 2, 'messages': ['no drive']}, None, True),
    # A drive named that is not there is a mistake in the task.
    (2, {'exit_code': 2, 'device': '/dev/sg9', 'messages': ['no such drive']}, '/dev/sg9', False),
    # With --all, a drive that went away is a failure, not "none".
    (2, {'exit_code': 2, 'drives': [{'device': '/dev/sg1', 'exit_code': 2}]}, None, False),
    (5, {'exit_code': 5, 'messages': ['read failed']}, None, False),
])
def test_info_none_selected(rc, document, drive, none):
    assert drive_info.none_selected({'drive': drive}, rc, document) is none


def test_the_message_names_only_the_drives_that_failed():
    document = {'exit_code': 4, 'messages': ['E: listing', 'F: listing', 'F: a disc'],
                'drives': [{'device': 'E:', 'exit_code': 0, 'messages': ['complete']},
                           {'device': 'F:', 'exit_code': 4, 'messages': ['F: a disc']}]}
    assert vdu.error_text(document) == 'F: a disc'
    assert vdu.error_text({'exit_code': 1, 'messages': ['bad', 'line']}) == 'bad line'


class Failed(Exception):
    pass


class FakeModule:
    def __init__(self, out, rc=0):
        self.params = {'vdu': '/bin/true'}
        self.out = out
        self.rc = rc
        self.failure = None

    def run_command(self, command):
        return self.rc, self.out, 'some words'

    def fail_json(self, **result):
        self.failure = result
        raise Failed()


@pytest.mark.parametrize('out', ['', 'not json', '[1, 2]', json.dumps({'drives': []})])
def test_output_that_is_no_json_of_vdu_fails_with_what_it_said(out):
    module = FakeModule(out, rc=1)
    with pytest.raises(Failed):
        vdu.run_vdu(module, ['show', '--json'])
    assert 'printed no JSON document of vdu' in module.failure['msg']
    assert 'some words' in module.failure['msg']
    assert module.failure['rc'] == 1


def test_vdu_json_is_read_whatever_its_exit_code():
    module = FakeModule(json.dumps({'exit_code': 4, 'messages': ['a disc']}), rc=4)
    assert vdu.run_vdu(module, ['set', '--json']) == (4, {'exit_code': 4, 'messages': ['a disc']})
