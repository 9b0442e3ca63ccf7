#!/usr/bin/env bash
# Writes the table of formats in README.md (between the "formats" markers) from
# `vconv --list-formats`; with --check it only says whether the table is current.
#   docs/make-formats-table.sh [--check] VCONV_PROGRAM
set -euo pipefail
check=0
[ "${1:-}" = "--check" ] && { check=1; shift; }
vconv=$1
readme="$(dirname "$0")/../README.md"
table=$(mktemp)
trap 'rm -f "$table" "$table.new"' EXIT
{
    echo "| \`--format\` | Extension | Entry |"
    echo "|---:|---|---|"
    "$vconv" --list-formats | awk -F '\t' '{ printf "| %s | `%s` | %s |\n", $1, $2, $3 }'
} > "$table"
awk -v table="$table" '
    /<!-- formats:begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- formats:end -->/ { skip = 0 }
    !skip { print }' "$readme" > "$table.new"
if [ "$check" -eq 1 ]; then
    cmp -s "$readme" "$table.new" || { echo "README.md: the table of formats is not current"; exit 1; }
else
    cp "$table.new" "$readme"
fi
