#!/usr/bin/env bash
# Makes docs/monitor.png from the real quadmira-monitor: a JACK server on its dummy driver, a client that
# plays a CD-4-like signal whose left carrier drops out three times, and the monitor on Qt's "minimal"
# platform, which saves its repaints as pictures (see tests/ui/monitor_screenshot.cpp). Takes one
# to two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d build ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target monitor_screenshot
mkdir -p docs
./build/tests/ui/monitor_screenshot docs/monitor.png 28
