#!/usr/bin/env bash
# Peak resident memory of `quadmira-cli decode` on a long input generated on the fly (default: one hour of
# 96 kHz stereo 24-bit, about 2 GB). Decoding works block by block, so the peak must not grow with the
# length of the input; the target is below 64 MiB.
#
#   bash scripts/measure-memory.sh [SECONDS] [OUTPUT_EXTENSION] [INPUT_RATE]
#
# The files go to a scratch directory under ${TMPDIR:-/tmp} and are removed at the end. Needs sox (to make
# the input) and GNU time (to measure), both in scripts/install-deps.sh. With a .wav output longer than
# about 62 minutes the output passes 4 GiB; the script then also checks that it became an RF64 file.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3600}
ext=${2:-flac}
rate=${3:-96000}
cli=./build/cli/quadmira-cli
[ -x "$cli" ] || { echo "build first: cmake --build build" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quadmira-memory-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A CD-4-like side: audio-band tones plus a frequency-modulated 30 kHz carrier on each channel.
echo "generating ${seconds} s of ${rate} Hz stereo 24-bit input ..." >&2
sox -q -n -r "$rate" -b 24 -c 2 "$scratch/in.wav" synth "$seconds" \
    sine 440 sine 330 synth sine amod 0.2 synth sine mix 30000 vol 0.5
ls -l "$scratch/in.wav" >&2

echo "decoding to .$ext ..." >&2
/usr/bin/time -v "$cli" decode "$scratch/in.wav" "$scratch/out.$ext" --separation-left 50 \
    --separation-right 50 --quiet 2> "$scratch/time.txt" >/dev/null || { cat "$scratch/time.txt" >&2; exit 1; }

peak_kib=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$scratch/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$scratch/time.txt")
out_bytes=$(stat -c %s "$scratch/out.$ext")
echo "input: ${seconds} s at ${rate} Hz; output: ${out_bytes} bytes (.${ext}); wall time ${wall}"
echo "peak resident memory: $((peak_kib / 1024)) MiB (${peak_kib} KiB); target below 64 MiB"

status=0
[ "$peak_kib" -lt $((64 * 1024)) ] || { echo "FAIL: peak memory is 64 MiB or more" >&2; status=1; }
if [ "$ext" = wav ] && [ "$out_bytes" -gt 4294967295 ]; then
    magic=$(head -c 4 "$scratch/out.wav")
    echo "output container: $magic"
    [ "$magic" = RF64 ] || { echo "FAIL: a .wav past 4 GiB must be RF64" >&2; status=1; }
fi
exit "$status"
