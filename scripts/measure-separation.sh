#!/usr/bin/env bash
# Measures front/rear separation per frequency (100 Hz, 1 kHz, 5 kHz, 10 kHz) of an encoding, decoded with
# the settings that calibrate found on a DIFFERENT recording made the same way:
#   1. calibration recording: testsignal --kind steps, carrier CAL_OFFSET Hz off 30 kHz;
#   2. measured recording:    testsignal --kind tones (tones on one channel at a time, -6 dBFS at 100 Hz and
#                             1 kHz, -12 dBFS at 5 and 10 kHz), carrier MEASURE_OFFSET Hz off 30 kHz;
#   3. calibrate 1, decode 2 with the options calibrate printed last, then `quadmira-cli separation`.
#
#   bash scripts/measure-separation.sh [--correction] [ENCODING OPTIONS...]
#
# ENCODING OPTIONS go to both testsignal runs, e.g. `--modulator independent --pre-emphasis none`.
# --correction asks calibrate to write a correction file and decode to use it (where calibrate offers it).
# Environment: CAL_OFFSET (default 3), MEASURE_OFFSET (default -2), QUADMIRA_CLI (default build/cli/quadmira-cli).
set -euo pipefail

cli=${QUADMIRA_CLI:-./build/cli/quadmira-cli}
cal_offset=${CAL_OFFSET:-3}
measure_offset=${MEASURE_OFFSET:--2}
correction=0
encoding=()
for arg in "$@"; do
  if [ "$arg" = "--correction" ]; then correction=1; else encoding+=("$arg"); fi
done
[ -x "$cli" ] || { echo "measure-separation.sh: $cli not found; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" testsignal "$work/calibration.wav" --kind steps --carrier-offset "$cal_offset" "${encoding[@]}" > /dev/null
"$cli" testsignal "$work/measured.wav" --kind tones --carrier-offset "$measure_offset" "${encoding[@]}" > /dev/null

cal_args=("$work/calibration.wav")
if [ "$correction" = 1 ]; then
  if ! "$cli" calibrate --help | grep -q -- --write-correction; then
    echo "measure-separation.sh: this calibrate cannot write a correction" >&2
    exit 1
  fi
  cal_args+=(--write-correction "$work/correction")
fi
"$cli" calibrate "${cal_args[@]}" > "$work/calibrate.txt"
options=$(tail -n 1 "$work/calibrate.txt")
case "$options" in
  "decode with: "*) options=${options#decode with: } ;;
  *) echo "measure-separation.sh: calibrate's last line is not the decode options: $options" >&2; exit 1 ;;
esac

echo "encoding: ${encoding[*]:-(matched, the default)}; calibrated with carrier ${cal_offset} Hz off, measured with ${measure_offset} Hz off"
echo "decode options from calibrate: $options"
# shellcheck disable=SC2086  # the options are words by design
"$cli" decode "$work/measured.wav" "$work/measured.quad.wav" $options --quiet > /dev/null
"$cli" separation "$work/measured.quad.wav"
