#!/usr/bin/env bash
# End-to-end speed of `quadmira-cli decode` (process start to exit, reading, decoding, writing and syncing
# included) against the straightforward decoder with the plainest file handling (bench/reference_file_decode:
# the WAV's sample bytes read as they are, decoded half by half by the per-sample reference decoder on one
# thread, written as raw bytes).
#
#   bash scripts/bench-end-to-end.sh [ROUNDS] [TONE_SECONDS]
#
# The input is the CD-4 test signal of `quadmira-cli testsignal` (each tone TONE_SECONDS long; the default
# 4.9 makes about 60 s), 96000 Hz, 24-bit stereo WAV. Each round runs the reference, the decode to .wav and
# the decode to .flac one after another, so that a machine whose speed drifts slows all three alike; the
# ratios compare the medians over the rounds. The .wav output's samples are checked against the reference's.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
tone=${2:-4.9}
cli=./build/cli/quadmira-cli
ref=./build/bench/reference_file_decode
for exe in "$cli" "$ref"; do
    [ -x "$exe" ] || { echo "build first: cmake --build build --target quadmira-cli reference_file_decode" >&2; exit 1; }
done
controls=(--threshold 10 --separation-left 50 --separation-right 50)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quadmira-e2e-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$cli" testsignal "$scratch/in.wav" --seconds "$tone" >/dev/null
seconds=$(awk -v b="$(stat -c %s "$scratch/in.wav")" 'BEGIN { printf "%.1f", b / 6 / 96000 }')
echo "input: $seconds s of 96000 Hz 24-bit stereo WAV (quadmira-cli testsignal --seconds $tone); $rounds rounds"

now() { date +%s%N; }
declare -a t_ref t_wav t_flac
for ((r = 0; r < rounds; ++r)); do
    rm -f "$scratch"/out.*
    a=$(now); "$ref" "$scratch/in.wav" "$scratch/out.raw" "${controls[@]}"; b=$(now)
    t_ref+=($((b - a)))
    a=$(now); "$cli" decode "$scratch/in.wav" "$scratch/out.wav" "${controls[@]}" --quiet >/dev/null; b=$(now)
    t_wav+=($((b - a)))
    a=$(now); "$cli" decode "$scratch/in.wav" "$scratch/out.flac" "${controls[@]}" --quiet >/dev/null; b=$(now)
    t_flac+=($((b - a)))
    echo "round $((r + 1)): reference $((t_ref[r] / 1000000)) ms, to .wav $((t_wav[r] / 1000000)) ms," \
        "to .flac $((t_flac[r] / 1000000)) ms"
done

# The .wav's data chunk is its last: its final bytes must be the reference's output.
raw_bytes=$(stat -c %s "$scratch/out.raw")
if tail -c "$raw_bytes" "$scratch/out.wav" | cmp -s - "$scratch/out.raw"; then
    echo "the .wav output's samples equal the reference's"
else
    echo "FAIL: the .wav output's samples differ from the reference's" >&2
    exit 1
fi

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ref=$(median "${t_ref[@]}")
m_wav=$(median "${t_wav[@]}")
m_flac=$(median "${t_flac[@]}")
awk -v s="$seconds" -v r="$m_ref" -v w="$m_wav" -v f="$m_flac" 'BEGIN {
    printf "\n%-22s %10s %14s %14s\n", "median of the rounds", "seconds", "x real time", "vs reference"
    printf "%-22s %10.3f %14.1f %13.2fx\n", "reference (raw out)", r / 1e9, s / (r / 1e9), 1
    printf "%-22s %10.3f %14.1f %13.2fx\n", "decode to .wav", w / 1e9, s / (w / 1e9), r / w
    printf "%-22s %10.3f %14.1f %13.2fx\n", "decode to .flac", f / 1e9, s / (f / 1e9), r / f
}'
