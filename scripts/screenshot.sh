#!/usr/bin/env bash
# Makes docs/window.png from the real program: quadmira runs on Qt's "minimal" platform, which saves
# every repaint of the window as a PNG when QT_DEBUG_BACKINGSTORE is set; the first one is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ ! -x build/ui/quadmira ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build --target quadmira
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
QT_DEBUG_BACKINGSTORE=1 QT_QPA_PLATFORM=minimal:enable_fonts "$root/build/ui/quadmira" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  [ -s output0001.png ] && break   # the second repaint means the first is complete
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -s output0000.png ] || { echo "screenshot.sh: the program painted no window" >&2; exit 1; }
mkdir -p "$root/docs"
cp output0000.png "$root/docs/window.png"
echo "wrote docs/window.png"
