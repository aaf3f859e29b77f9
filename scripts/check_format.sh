#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format
# (with the committed .clang-format) makes of it, and names the files.
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    reformat the files in place
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./.deps -prune -o -path './build*' -prune -o \
                              \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi

if [ "${1:-}" = "--fix" ]; then
    for f in "${files[@]}"; do [ -f "$f" ] && "$CLANG_FORMAT" -i "$f"; done
    exit 0
fi

bad=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    "$CLANG_FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
    echo "Not formatted with clang-format (run scripts/check_format.sh --fix):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
