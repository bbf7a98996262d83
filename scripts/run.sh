#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the program. With no display it says so and runs
# the command-line demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUADMIRA_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/ui/quadmira
fi

echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open;"
echo "run.sh: running the command-line demo instead."
cli=./build/cli/quadmira-cli
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$cli" testsignal "$demo/test.wav"
# The settings that calibrate reports as best for this test signal.
"$cli" decode "$demo/test.wav" "$demo/test.quad.wav" --separation-left 10 --separation-right 10 --threshold 39
"$cli" calibrate "$demo/test.wav"
