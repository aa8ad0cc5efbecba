#!/usr/bin/env bash
# Starts Kelvara from a build folder: bash scripts/run.sh <build folder>.
# With KELVARA_FAKE_LIVE=1 the connector first runs against a fake Live set
# (tests/fixtures/${KELVARA_FAKE_SET:-live_set}.json) on Live's port, so the
# window has a set to read without Ableton Live.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$build/src/kelvara"
if [ ! -x "$binary" ]; then
  echo "run: $binary is not built (make build BUILD=$build)" >&2
  exit 1
fi

if [ "${KELVARA_FAKE_LIVE:-0}" = "1" ]; then
  set_file="tests/fixtures/${KELVARA_FAKE_SET:-live_set}.json"
  if [ ! -f "$set_file" ]; then
    echo "run: no fake set $set_file" >&2
    exit 1
  fi
  # The runner ends when its standard input closes, so it never outlives Kelvara.
  coproc FAKE_LIVE { exec python3 tests/fake_live/run.py --set "$set_file"; }
  fake_pid=$FAKE_LIVE_PID
  trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
  if ! read -r -t 30 line <&"${FAKE_LIVE[0]}" || [ "$line" != "ready" ]; then
    echo "run: the fake Live set did not start" >&2
    exit 1
  fi
  echo "run: fake Live set $set_file is ready" >&2
fi

status=0
"$binary" "${@:2}" || status=$?
exit "$status"
