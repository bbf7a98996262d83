#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate, and the icon it names is the one that is installed.
# Exit 77 (skipped) when desktop-file-validate is not installed.
set -euo pipefail
packaging="$1"
entry="$packaging/quadmira.desktop"

if ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate is not installed (package desktop-file-utils)"
  exit 77
fi
# It exits 0 on hints too; any error or warning line fails the test.
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report"; exit 1; }
if grep -Eq "error:|warning:" <<<"$report"; then echo "$report"; exit 1; fi

icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$icon" ] || { echo "$entry names no icon"; exit 1; }
[ -f "$packaging/$icon.svg" ] || { echo "the icon $icon.svg is not in $packaging"; exit 1; }
grep -q "<svg" "$packaging/$icon.svg" || { echo "$icon.svg is no SVG image"; exit 1; }
echo "ok: $entry, icon $icon.svg"
