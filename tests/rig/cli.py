"""The rig's command line (scripts/test.sh hands its arguments here).

    run [--quick] [--no-needs] [STAGE...]   the whole run; --quick's stages; or the named
                                            stages with the stages they need (--no-needs:
                                            only the named ones, on the builds there are)
    list [--commands]                       the stages in order, with what they need
"""
import argparse
import os
import signal
import sys

from .registry import Context
from .reporter import Reporter
from .runner import Runner
from .stages import REGISTRY

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def parser():
    p = argparse.ArgumentParser(prog='scripts/test.sh', description=__doc__.split('\n')[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='command')
    run = sub.add_parser('run', help='run stages (the default)')
    run.add_argument('--quick', action='store_true', help='the native build and its tests only')
    run.add_argument('--no-needs', action='store_true',
                     help='only the named stages, not the stages they need')
    run.add_argument('stages', nargs='*', metavar='STAGE')
    ls = sub.add_parser('list', help='the stages, in order, with what they need')
    ls.add_argument('--commands', action='store_true', help='and their commands')
    return p


def list_stages(ctx, commands):
    for s in REGISTRY.stages.values():
        flags = []
        if s.quick:
            flags.append('quick')
        if s.beside:
            flags.append('beside %s..%s' % s.beside)
        line = '%-12s %d core%s  needs %-26s %s' % (
            s.name, s.cores, ' ' if s.cores == 1 else 's', ','.join(s.needs) or '-',
            ' '.join(flags))
        print(line.rstrip())
        if commands:
            print('    ' + s.shell(ctx))


def caller_environment():
    """The environment scripts/test.sh was called with (env -0 on the descriptor it names),
    for the stages: not what a python3 wrapper on PATH (pyenv's) put in front of it."""
    fd = os.environ.get('VDU_RIG_ENV_FD')
    if not fd:
        return dict(os.environ)
    with os.fdopen(int(fd), 'rb') as f:
        entries = f.read().split(b'\0')
    env = {}
    for entry in entries:
        name, sep, value = entry.partition(b'=')
        if sep:
            env[os.fsdecode(name)] = os.fsdecode(value)
    env.pop('VDU_RIG_ENV_FD', None)
    return env


def main(args):
    if args[:1] == ['--list']:
        args = ['list'] + args[1:]
    elif args[:1] not in (['run'], ['list'], ['-h'], ['--help']):
        args = ['run'] + args
    opts = parser().parse_args(args)
    env = caller_environment()
    ctx = Context(ROOT, env.get('VDU_BUILD_PREFIX', ''))
    if opts.command == 'list':
        try:
            list_stages(ctx, opts.commands)
        except BrokenPipeError:
            # Read only in part (| head): not an error, nor at exit's flush.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    if opts.quick and opts.stages:
        print('test.sh: --quick names its own stages', file=sys.stderr)
        return 2
    try:
        stages = REGISTRY.select(opts.stages, opts.quick, not opts.no_needs)
    except KeyError as e:
        print('test.sh: %s' % e.args[0], file=sys.stderr)
        return 2
    logs = os.path.join(ROOT, 'build', 'test-logs')
    os.makedirs(logs, exist_ok=True)

    def terminated(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, terminated)
    try:
        return Runner(REGISTRY, ctx, Reporter(), logs, env).run(stages)
    except KeyboardInterrupt:
        return 130
