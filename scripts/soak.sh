#!/usr/bin/env bash
# Streams through a JACK server on its dummy driver (started by the program itself) for a given time,
# 600 s by default, and prints halves decoded, halves decoded too late or missed, playback underruns, the
# sound server's xruns and the worker's CPU share. Exit 1 if any half was late or missed, or playback
# found a half not ready.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target audio_jack_soak
exec ./build/tests/audio/audio_jack_soak "$seconds"
