"""The rig's runner and reporter on stages of plain shell: order, beside, stopping, counts.

    python3 tests/rig/test_rig.py
"""
import io
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import cli  # noqa: E402
from rig.registry import Context, Registry  # noqa: E402
from rig.reporter import Reporter  # noqa: E402
from rig.runner import Runner  # noqa: E402
from rig.stages import REGISTRY, e2e_count  # noqa: E402


def sh(line):
    return lambda ctx: [['bash', '-c', line]]


def run(registry, names=(), needs=True):
    out = io.BytesIO()
    with tempfile.TemporaryDirectory() as tmp:
        logs = os.path.join(tmp, 'logs')
        os.makedirs(logs)
        runner = Runner(registry, Context(tmp), Reporter(out), logs)
        rc = runner.run(registry.select(names, needs=needs))
        kept = {}
        for name in os.listdir(logs):
            with open(os.path.join(logs, name)) as f:
                kept[name] = f.read()
    return rc, out.getvalue().decode(), kept


def summary(text):
    lines = text.split('=== summary\n')[1].splitlines()
    return [' '.join(line.split()[:2]) for line in lines[:-2]], lines[-1]


class RunTest(unittest.TestCase):
    def test_order_beside_and_the_closing_line(self):
        r = Registry()
        r.register('a', sh('true'))
        r.register('side', sh('sleep 0.3'), needs=('a',), beside=('b', 'c'))
        r.register('b', sh('true'), needs=('a',))
        r.register('c', sh('true'))
        r.register('d', sh('true'))
        r.register('later', sh('sleep 0.3'), beside=('b', 'e'))
        r.register('e', sh('true'), needs=('later',))
        r.register('f', sh('true'))
        r.check()
        rc, text, _ = run(r)
        self.assertEqual(rc, 0)
        # Ended after its last stage, or before a stage that needs it.
        self.assertEqual(summary(text), (
            ['PASS a', 'PASS b', 'PASS c', 'PASS side', 'PASS d', 'PASS later', 'PASS e',
             'PASS f'], 'test: 8 passed, 0 failed'))

    def test_a_failure_stops_the_run_and_the_stage_beside(self):
        r = Registry()
        r.register('side', sh('sleep 30'), beside=('a', 'b'))
        r.register('a', sh('false'))
        r.register('b', sh('true'))
        started = time.monotonic()
        rc, text, _ = run(r)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(rc, 1)
        self.assertEqual(summary(text), (['FAIL a', 'FAIL side'], 'test: 0 passed, 2 failed'))

    def test_cases_count_on_their_own_and_the_run_goes_on(self):
        r = Registry()
        for name, line in [('counted', 'echo "e2e: 7 passed, 2 failed"; exit 1'),
                           ('uncounted', 'true')]:
            r.register(name, sh(line), stops_run=False, count=e2e_count)
        r.register('after', sh('true'))
        rc, text, _ = run(r)
        self.assertEqual(rc, 1)
        self.assertEqual(summary(text), (['FAIL counted', 'PASS uncounted', 'PASS after'],
                                         'test: 8 passed, 3 failed'))

    def test_output_shown_and_kept(self):
        r = Registry()
        r.register('side', sh('echo aside'), beside=('a', 'a'))
        r.register('a', sh('sleep 0.2; echo ahead'))
        rc, text, logs = run(r)
        self.assertEqual(logs, {'a.log': 'ahead\n', 'side.log': 'aside\n'})
        self.assertRegex(text, r'(?s)=== side \(runs beside.*=== a\nahead\n\n'
                               r'=== side \(ended\)\naside\n')
        self.assertRegex(text, r'PASS  side +0 s\ntotal 0 s\ntest: 2 passed, 0 failed\n$')

    def test_named_stages_bring_what_they_need(self):
        r = Registry()
        r.register('a', sh('true'))
        r.register('b', sh('true'), needs=('a',))
        r.register('c', sh('true'))
        self.assertEqual([s.name for s in r.select(['b'])], ['a', 'b'])
        self.assertEqual([s.name for s in r.select(['b'], needs=False)], ['b'])

    def test_a_stage_beside_runs_in_its_own_turn_without_its_first(self):
        r = Registry()
        r.register('a', sh('true'))
        r.register('side', sh('true'), beside=('b', 'b'))
        r.register('b', sh('true'))
        rc, text, _ = run(r, ['side'])
        self.assertEqual(summary(text), (['PASS side'], 'test: 1 passed, 0 failed'))


class CallerEnvironmentTest(unittest.TestCase):
    def test_the_stages_get_the_callers_environment(self):
        r, w = os.pipe()
        os.write(w, b'PATH=/usr/bin\0EQ=a=b\0VDU_RIG_ENV_FD=%d\0' % r)
        os.close(w)
        saved = dict(os.environ)
        os.environ['VDU_RIG_ENV_FD'] = str(r)
        try:
            env = cli.caller_environment()
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.assertEqual(env, {'PATH': '/usr/bin', 'EQ': 'a=b'})


class RegistryTest(unittest.TestCase):
    def test_every_stage_of_the_run_once_in_order(self):
        self.assertEqual(list(REGISTRY.stages), [
            'deps', 'debian-image', 'native', 'lint', 'native-asan', 'native-tsan', 'win64',
            'win32', 'link', 'linux', 'package', 'msi', 'ansible', 'e2e', 'qemu-linux',
            'qemu-wine', 'qemu-stack', 'native-bench', 'qemu-systemd', 'fuzz-compile', 'fuzz'])
        self.assertEqual([s.name for s in REGISTRY.select(quick=True)], ['deps', 'native'])

    def test_needs_come_first(self):
        r = Registry()
        with self.assertRaises(ValueError):
            r.register('a', sh('true'), needs=('b',))

    def test_build_prefix(self):
        ctx = Context('/r', 'build/ci-')
        self.assertEqual(REGISTRY.stages['native'].shell(ctx),
                         'cmake --preset native -B /r/build/ci-native && '
                         'cmake --build /r/build/ci-native -j2 && '
                         'ctest --test-dir /r/build/ci-native -j2 --output-on-failure')


if __name__ == '__main__':
    unittest.main()
