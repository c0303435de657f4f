"""The stages of the test run (scripts/test.sh), in the order they run."""
import re

from .registry import Registry

REGISTRY = Registry()
stage = REGISTRY.register


def configure(ctx, preset):
    if ctx.prefix:
        return ['cmake', '--preset', preset, '-B', ctx.build_dir(preset)]
    return ['cmake', '--preset', preset]


def build(ctx, preset):
    if ctx.prefix:
        return ['cmake', '--build', ctx.build_dir(preset), '-j%d' % ctx.jobs]
    return ['cmake', '--build', '--preset', preset, '-j%d' % ctx.jobs]


def run_ctest(ctx, preset):
    if ctx.prefix:
        return ['ctest', '--test-dir', ctx.build_dir(preset), '-j%d' % ctx.jobs,
                '--output-on-failure']
    return ['ctest', '--preset', preset, '-j%d' % ctx.jobs]


def native(preset):
    return lambda ctx: [configure(ctx, preset), build(ctx, preset), run_ctest(ctx, preset)]


def builds(preset):
    return lambda ctx: [configure(ctx, preset), build(ctx, preset)]


# win64, win32: the release programs within their size budgets as well.
def release(preset):
    return lambda ctx: [configure(ctx, preset), build(ctx, preset),
                        ['bash', 'scripts/check-size.sh', '--release', ctx.build_dir(preset),
                         preset]]


def script(*argv):
    return lambda ctx: [list(argv)]


def no_build(ctx):
    return {'VDU_QEMU_NO_BUILD': '1'}


def e2e_count(log):
    """Each end-to-end scenario counts on its own: the last count e2e.sh printed."""
    found = re.findall(r'^e2e: (\d+) passed, (\d+) failed$', log, re.M)
    return tuple(map(int, found[-1])) if found else None


stage('deps', script('bash', 'scripts/install-deps.sh'), quick=True,
      what='the packages (scripts/install-deps.sh)')
# Made once per machine (minutes of downloads and dpkg), beside the native builds, so that
# qemu-systemd later finds it ready.
stage('debian-image', script('bash', '-c', 'source scripts/qemu/lib.sh && qemu_debian_image'),
      needs=('deps',), beside=('native', 'qemu-linux'),
      what="qemu-systemd's Debian guest image")
stage('native', native('native'), needs=('deps',), cores=2, quick=True,
      what='the native build and its tests')
stage('lint', script('bash', 'scripts/lint.sh'), needs=('native',), cores=2,
      env=lambda ctx: {'VDU_LINT_BUILD': ctx.build_dir('native')},
      what='scripts/lint.sh (clang-tidy over the native build)')
stage('native-asan', native('native-asan'), needs=('deps',), cores=2,
      what='the native tests under ASan and UBSan')
stage('native-tsan', native('native-tsan'), needs=('deps',), cores=2,
      what='the native tests under TSan')
stage('win64', release('win64'), needs=('deps',), cores=2, what='the x64 release build')
stage('win32', release('win32'), needs=('deps',), cores=2, what='the x86 release build')
stage('link', builds('link'), needs=('deps',), cores=2, what='the drive-link build')
stage('linux', builds('linux'), needs=('deps',), cores=2, what='the Linux build of vdu')
# The release files from the win64, win32 and linux builds just made, and their checks.
stage('package', script('bash', 'scripts/package.sh', '--no-build'),
      needs=('win64', 'win32', 'linux'), what='the release files and their checks')
# The x64 MSI and the zip's task scripts under Wine's msiexec, cmd and Task Scheduler.
stage('msi', script('bash', 'scripts/msi.sh'), needs=('package',),
      what="the x64 MSI under Wine's msiexec")
# The Ansible collection: sanity tests, unit tests, plays against the native vdu and model.
stage('ansible', script('bash', 'scripts/ansible.sh'), needs=('native',),
      what='the Ansible collection')
# Its failed scenarios are counted, and the run goes on.
stage('e2e', script('bash', 'scripts/e2e.sh'), needs=('native', 'link', 'win64'), cores=2,
      env=lambda ctx: {
          'VDU_E2E_PROGRAM': ctx.build_dir('link') + '/VantoraDriveUtility.exe',
          'VDU_E2E_DRIVER': ctx.build_dir('link') + '/uidriver.exe',
          'VDU_E2E_VDU': ctx.build_dir('link') + '/vdu.exe',
          'VDU_E2E_WINEDRIVE': ctx.build_dir('link') + '/winedrive.exe',
          'VDU_E2E_MODEL': ctx.build_dir('native') + '/tests/drive-model'},
      stops_run=False, count=e2e_count, what='the end-to-end scenarios under Wine')
stage('qemu-linux', script('bash', 'scripts/qemu-linux.sh'), needs=('linux',), env=no_build,
      what="vdu in a QEMU guest on QEMU's emulated drive")
stage('qemu-wine', script('bash', 'scripts/qemu-wine.sh'), needs=('win64', 'win32'),
      env=no_build, cores=2, what='the release programs under Wine in a QEMU guest')
stage('qemu-stack', script('bash', 'scripts/qemu-stack.sh'), needs=('linux', 'win64', 'win32'),
      env=no_build, what="the maker's drive behind the guest kernel's SCSI target and on USB")
# Only optimising, GCC reports some faults (-Werror=restrict), so it builds in every run.
stage('native-bench', builds('native-bench'), needs=('deps',), cores=2,
      beside=('qemu-stack', 'qemu-stack'), what='the optimised build of the benchmarks')
# One guest at a time, beside the one-guest stages; the collection's play over SSH
# (tests/ansible/remote.py) runs in the same guest, as its hook.
stage('qemu-systemd', script('bash', 'scripts/qemu-systemd.sh'),
      needs=('linux', 'package', 'debian-image'), beside=('qemu-wine', 'qemu-stack'),
      env=lambda ctx: {'VDU_QEMU_NO_BUILD': '1',
                       'VDU_SYSTEMD_HOOK': "python3 '%s/tests/ansible/remote.py'" % ctx.root},
      what='the Debian package under systemd in a Debian guest')
stage('fuzz-compile', script('bash', 'scripts/fuzz.sh', '--build-only'), needs=('deps',),
      cores=2, beside=('qemu-stack', 'qemu-stack'), what='the fuzz targets built')
# Its drives answer on a 500-fold faster clock: it gets the machine to itself.
stage('fuzz', script('bash', 'scripts/fuzz.sh', '--seconds', '20', '--no-build'),
      needs=('fuzz-compile',), cores=2, what='the fuzz targets, 20 s each')
REGISTRY.check()
