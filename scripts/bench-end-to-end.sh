#!/usr/bin/env bash
# End-to-end speed of `quadmira-cli decode` (process start to exit, reading, decoding, writing and syncing
# included) against the straightforward decoder with the plainest file handling (bench/reference_file_decode:
# the WAV's sample bytes read as they are, decoded half by half by the per-sample reference decoder on one
# thread, written as raw bytes).
#
#   bash scripts/bench-end-to-end.sh [ROUNDS] [SECONDS] [block]
#
# With "block" as the third argument it then also runs build/bench/block_decode_bench and prints its
# summary, so that one run shows the end-to-end and the block figures side by side.
#
# The input is the CD-4 test signal of `quadmira-cli testsignal`, 96000 Hz, 24-bit stereo WAV, made long
# enough and cut to SECONDS (default 60) by sox, whatever the signal's layout. Each round runs the reference, the decode to .wav and
# the decode to .flac one after another, so that a machine whose speed drifts slows all three alike; the
# ratios compare the medians over the rounds, and the minimum of each (the run least disturbed by other work
# on the machine) is shown beside them. The .wav output's samples are checked against the reference's.
# Wall and CPU time are perf stat's measurement of the command (from its start to its exit; task-clock to
# the microsecond) where perf runs, else the shell's clock and /usr/bin/time (CPU to 10 ms).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
length=${2:-60}
block=${3:-}
cli=./build/cli/quadmira-cli
ref=./build/bench/reference_file_decode
for exe in "$cli" "$ref"; do
    [ -x "$exe" ] || { echo "build first: cmake --build build --target quadmira-cli reference_file_decode" >&2; exit 1; }
done
controls=(--threshold 10 --separation-left 50 --separation-right 50)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quadmira-e2e-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The signal (its layout aside) repeated as often as needed, cut to the length.
"$cli" testsignal "$scratch/signal.wav" --seconds 1 >/dev/null
repeats=$(awk -v want="$length" -v have="$(soxi -D "$scratch/signal.wav")" 'BEGIN { print int(want / have) }')
sox -q "$scratch/signal.wav" -b 24 "$scratch/in.wav" repeat "$repeats" trim 0 "$length"
seconds=$(soxi -D "$scratch/in.wav")
echo "input: $seconds s of 96000 Hz 24-bit stereo WAV (quadmira-cli testsignal, cut by sox); $rounds rounds"

use_perf=0
if LC_ALL=C perf stat -e task-clock -o "$scratch/cpu.txt" true 2>/dev/null &&
    grep -q 'seconds time elapsed' "$scratch/cpu.txt"; then
    use_perf=1
fi
# Runs a command; appends its wall time (ns) to the array named $1 and its CPU time (user + system of all
# its threads, ns) to the array named $2. The wall time is the command's own, from its start to its exit:
# with perf, perf's measurement of it (perf's own start-up, some 10 ms, is not the command's); without,
# the shell's clock around /usr/bin/time, which adds that small program's start-up.
timed() {
    local -n wall=$1 cpu=$2
    shift 2
    if ((use_perf)); then
        LC_ALL=C perf stat -e task-clock -o "$scratch/cpu.txt" "$@" >/dev/null
        cpu+=("$(awk '/msec task-clock/ { printf "%.0f", $1 * 1e6 }' "$scratch/cpu.txt")")
        wall+=("$(awk '/seconds time elapsed/ { printf "%.0f", $1 * 1e9 }' "$scratch/cpu.txt")")
    else
        local a=$EPOCHREALTIME
        /usr/bin/time -f "%U %S" -o "$scratch/cpu.txt" "$@" >/dev/null
        local b=$EPOCHREALTIME
        cpu+=("$(awk '{ printf "%.0f", ($1 + $2) * 1e9 }' "$scratch/cpu.txt")")
        wall+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.0f", (b - a) * 1e9 }')")
    fi
}
declare -a t_ref t_wav t_flac c_ref c_wav c_flac
for ((r = 0; r < rounds; ++r)); do
    rm -f "$scratch"/out.*
    timed t_ref c_ref "$ref" "$scratch/in.wav" "$scratch/out.raw" "${controls[@]}"
    timed t_wav c_wav "$cli" decode "$scratch/in.wav" "$scratch/out.wav" "${controls[@]}" --quiet
    timed t_flac c_flac "$cli" decode "$scratch/in.wav" "$scratch/out.flac" "${controls[@]}" --quiet
    echo "round $((r + 1)): reference $((t_ref[r] / 1000000)) ms, to .wav $((t_wav[r] / 1000000)) ms," \
        "to .flac $((t_flac[r] / 1000000)) ms (wall); load average $(cut -d' ' -f1 /proc/loadavg)"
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
minimum() { printf '%s\n' "$@" | sort -n | head -n 1; }
# Wall time is what the user waits for; the CPU time (all threads) shows the work done, which a busy
# machine does not distort as much.
table() {
    local title=$1 pick=$2
    awk -v title="$title" -v s="$seconds" -v r="$($pick "${t_ref[@]}")" -v w="$($pick "${t_wav[@]}")" \
        -v f="$($pick "${t_flac[@]}")" -v cr="$($pick "${c_ref[@]}")" -v cw="$($pick "${c_wav[@]}")" \
        -v cf="$($pick "${c_flac[@]}")" 'BEGIN {
        printf "\n%-20s %10s %12s %13s %10s %13s\n", title, "wall s", "x real time", "vs reference",
            "CPU s", "CPU vs ref"
        printf "%-20s %10.3f %12.1f %12.2fx %10.3f %12.2fx\n", "reference (raw out)", r / 1e9, s / (r / 1e9), 1, cr / 1e9, 1
        printf "%-20s %10.3f %12.1f %12.2fx %10.3f %12.2fx\n", "decode to .wav", w / 1e9, s / (w / 1e9), r / w, cw / 1e9, cr / cw
        printf "%-20s %10.3f %12.1f %12.2fx %10.3f %12.2fx\n", "decode to .flac", f / 1e9, s / (f / 1e9), r / f, cf / 1e9, cr / cf
    }'
}
table "median of the rounds" median
table "minimum of the rounds" minimum

if [ "$block" = block ]; then
    bench=./build/bench/block_decode_bench
    [ -x "$bench" ] || { echo "build first: cmake --build build --target block_decode_bench" >&2; exit 1; }
    echo
    echo "block decode ($bench, its own alternating repetitions):"
    "$bench" --benchmark_color=false 2>/dev/null | sed -n '/^decoder /,$p'
fi
