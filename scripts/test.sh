#!/usr/bin/env bash
# Installs what is missing, builds (Release and ASan+UBSan) and runs the whole test suite in both builds,
# then runs the suites with threads (audio, ui) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADMIRA_SANITIZE=ON -DQUADMIRA_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: only the suites whose code runs on several threads (the sound callbacks, the worker, the
# window's hand-over, the two-thread block decode and the file decoder's pipeline), which keeps the build and the run short. Only what lies wholly inside Qt, RtAudio
# or the JACK libraries is suppressed (tests/tsan_suppressions.txt says why for each entry). Address-space
# randomisation is turned off for the run: ThreadSanitizer needs its fixed memory layout.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADMIRA_TSAN=ON -DQUADMIRA_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target audio_tests audio_jack_tests ui_tests parallel_tests files_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'audio|ui|threads'
