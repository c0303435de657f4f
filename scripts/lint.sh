#!/usr/bin/env bash
# Style and static checks: clang-format on every C++ file, cppcheck on everything,
# clang-tidy on the portable code (needs build/native/compile_commands.json), shellcheck on
# every shell script, pyflakes and pycodestyle (setup.cfg) on every Python file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The scripts by their extension, or, without one, by their first line.
shell=()
python=()
while IFS= read -r f; do
  [[ -f $f && ! -L $f ]] || continue
  case ${f##*/} in
    *.sh) shell+=("$f") ;;
    *.py) python+=("$f") ;;
    *.*) ;;
    *)
      first=
      IFS= read -r first <"$f" || true
      case $first in
        '#!'*python*) python+=("$f") ;;
        '#!'*sh | '#!'*'sh '* | '#!'*bash*) shell+=("$f") ;;
      esac
      ;;
  esac
done < <(git ls-files)

shellcheck "${shell[@]}"
echo "shellcheck: ${#shell[@]} files clean"

# Debian's own tools, not whatever python3 comes first on PATH.
/usr/bin/pyflakes3 "${python[@]}"
# The collection's modules keep their documentation above their imports, as ansible-test wants
# (E402 added to pycodestyle's default ignores).
modules=()
others=()
for f in "${python[@]}"; do
  if [[ $f == ansible/*/plugins/modules/*.py ]]; then modules+=("$f"); else others+=("$f"); fi
done
/usr/bin/pycodestyle "${others[@]}"
((${#modules[@]} == 0)) ||
  /usr/bin/pycodestyle --ignore=E121,E123,E126,E226,E24,E704,W503,W504,E402 "${modules[@]}"
echo "pyflakes, pycodestyle: ${#python[@]} files clean"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"

# In tests, table rows read through GoogleTest's parameters look unused to
# cppcheck, and plain loops over expectations read better than algorithms.
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet \
  --error-exitcode=1 --library=googletest -I . \
  --suppress=missingIncludeSystem --suppress=constParameterCallback \
  --suppress='useStlAlgorithm:tests/*' --suppress='unusedStructMember:tests/*' \
  app ui cli settings discovery transport platform res tests
echo "cppcheck: clean"

compile_db=${VDU_LINT_BUILD:-build/native}
if [[ -f $compile_db/compile_commands.json ]]; then
  # Everything the native build compiles (the Linux build's own glue and the
  # Windows files are not in its compile database).
  mapfile -t portable < <(git ls-files ':(glob)transport/*.cpp' ':(glob)settings/*.cpp' \
    ':(glob)discovery/*.cpp' ':(glob)ui/*.cpp' ':(glob)cli/*.cpp' ':(glob)cli/main/main_native.cpp' \
    ':(glob)platform/*.cpp' ':(glob)platform/native/*.cpp' ':(glob)platform/link/*.cpp' \
    ':(glob)platform/letters/*.cpp' ':(glob)platform/linux/*.cpp' ':(glob)platform/demo/*.cpp' |
    grep -v -E 'socket_winsock|device_link|drive_type_link|linux_services|task_file_linux|state_file_win32')
  # Two at a time: one clang-tidy per file is the longest part of the run.
  out=$(printf '%s\0' "${portable[@]}" |
    xargs -0 -n 4 -P 2 clang-tidy -p "$compile_db" --quiet 2>/dev/null | grep -E 'warning:|error:' || true)
  if [[ -n $out ]]; then
    echo "$out"
    exit 1
  fi
  echo "clang-tidy: ${#portable[@]} files clean"
else
  echo "clang-tidy: skipped (no $compile_db/compile_commands.json)"
fi
