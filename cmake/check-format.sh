#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ file of the checked folders is not as the
# project's .clang-format would write it. With --fix, formats those files in place instead.
# include/ is left out: its public header keeps the C layout that frame-hook modules copy from.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders held to the format.
folders=(src tools tests packaging)

fix=0
[ "${1:-}" = "--fix" ] && fix=1
command -v clang-format >/dev/null || { echo "clang-format is missing (cmake/deps.sh installs it)" >&2; exit 2; }
# Other major versions lay some constructs out differently; the tree is kept as Debian 12's writes.
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
[ "$version" = 14 ] || echo "warning: clang-format $version, the tree follows version 14" >&2

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" "${folders[@]/%//*.c}")
else
    mapfile -t files < <(find "${folders[@]}" -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
fi
[ ${#files[@]} -eq 0 ] && exit 0

if [ $fix -eq 1 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 8 clang-format -i
    exit 0
fi
# One file a line on failure; the formatter's own report (every changed line) would drown it.
bad=$(printf '%s\0' "${files[@]}" |
      xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run -Werror 2>&1 |
      sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u || true)
if [ -n "$bad" ]; then
    echo "Not formatted (cmake/check-format.sh --fix formats them):" >&2
    echo "$bad" | sed 's/^/  /' >&2
    exit 1
fi
echo "Format: ${#files[@]} files clean"
