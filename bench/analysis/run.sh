#!/usr/bin/env bash
# Times a full analysis beside the decoding floor (ffmpeg -f null), prints it
# as a multiple of that floor, and times the reference tools' passes over the
# same files:
#   - a 300 s stereo 44.1 kHz WAV (pink noise under a tremolo, for onsets);
#   - a 600 s stereo 48 kHz saw sweeping 40-60 Hz, the pitch tracker's worst
#     case (long lags, six-period harmonic checks).
# Builds an optimised tree of its own in build-bench. Run by hand:
#   bench/analysis/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build="build-bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_WINDOW=OFF >/dev/null
cmake --build "$build" -j3 --target analysis_bench true_peak_reference >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/music.wav" synth 300 pinknoise tremolo 3 80 gain -6
sox -n -r 48000 -c 2 -b 16 "$work/saw.wav" synth 600 sawtooth 40-60 gain -6

timed() {  # timed LABEL COMMAND...: one-core wall time of a command
  local label=$1
  shift
  local start=$EPOCHREALTIME
  taskset -c 0 "$@" >/dev/null 2>&1
  awk -v label="$label" -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "  %-28s %7.2f s\n", label, e - s }'
}

for file in music.wav saw.wav; do
  path="$work/$file"
  echo "== $file"
  # The floor as the best of three, like the analysis.
  floor=
  for _ in 1 2 3; do
    line=$(timed "ffmpeg -f null (floor)" ffmpeg -nostdin -threads 1 -i "$path" -f null -)
    seconds=$(awk '{ print $(NF - 1) }' <<<"$line")
    if [[ -z $floor ]] || awk -v a="$seconds" -v b="$floor" 'BEGIN { exit !(a < b) }'; then
      floor=$seconds
    fi
  done
  printf '  %-28s %7.2f s (best of 3)\n' "ffmpeg -f null (floor)" "$floor"
  analysed=$(taskset -c 0 "$build/bench/analysis/analysis_bench" "$path" 3)
  printf '  %s\n' "$analysed"
  awk -v floor="$floor" '{ printf "  %-28s %7.1f x the floor\n", "analysis", $2 / floor }' <<<"$analysed"
  timed "sox stats" sox "$path" -n stats
  taskset -c 0 "$build/bench/analysis/true_peak_reference" "$path" | sed 's/^/  /'
  timed "aubiopitch -p yin" aubiopitch -p yin -i "$path"
  timed "aubioonset" aubioonset -i "$path"
done
