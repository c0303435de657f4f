# shellcheck shell=bash
# Where the scripts build a preset. Source it after setting ROOT to the repository.
#
#   build_dir PRESET   build/PRESET, or with VDU_BUILD_PREFIX (e.g. build/ci-) that prefix
#                      followed by PRESET, so that separate runs keep separate builds
build_dir() { echo "$ROOT/${VDU_BUILD_PREFIX:-build/}$1"; }
