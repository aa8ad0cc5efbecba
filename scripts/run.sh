#!/usr/bin/env bash
# Starts Kelvara from a build folder: bash scripts/run.sh <build folder> [its arguments].
#
# Where no connector holds Live's port (127.0.0.1:11000; Live does not run on
# Linux), or with KELVARA_FAKE_LIVE=1, the connector first runs against a fake
# Live set (tests/fixtures/${KELVARA_FAKE_SET:-live_set}.json) on that port, so
# the window has a set to read. With the fake set, unless KELVARA_SERVICE_ORIGIN
# names a service already, the service stand-in starts too, in its demo mode,
# on a free port: it takes any e-mail address, prints the sign-in code here,
# and answers every question from its demo script instead of a language model.
# It keeps its accounts, sessions and reports in
# ${XDG_CACHE_HOME:-~/.cache}/kelvara-stand-in/state.json, so the next run
# finds the person still signed in.
# KELVARA_FAKE_LIVE=0 never starts either. Everything started here is stopped
# when Kelvara exits.
#
# A Kelvara already running holds Kelvara's own port (127.0.0.1:11001): then
# this says so and stops, before it starts anything (a second one would take
# the first one's fake set for Live and find its port taken). Another program
# on that port does not stop it: Kelvara then shows "Port in use".
#
# Ctrl+C in the terminal signals the whole group: Kelvara quits by its one
# road out, as by Ctrl+Q (WebKit's processes do not take the signal, so the
# page saves a goal or note being edited first); the helpers, started in the background,
# ignore it, as a script's background jobs do, and are stopped once Kelvara
# has exited. Closing the terminal (SIGHUP) quits Kelvara by the same road.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$build/src/kelvara"
if [ ! -x "$binary" ]; then
  echo "run: $binary is not built (make build BUILD=$build)" >&2
  exit 1
fi

helpers=()
scratch=$(mktemp -d)
# shellcheck disable=SC2317  # runs from the trap below
stop_helpers() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_helpers EXIT
trap 'exit 130' INT TERM
trap 'exit 129' HUP

# Kelvara's own port, 127.0.0.1:11001.
if holder=$(python3 scripts/port_holder.py 11001); then
  if [ "${holder#* }" = "kelvara" ]; then
    echo "run: Kelvara is already running (process ${holder%% *}); use its window, or quit it" \
      "(Ctrl+Q) before starting another" >&2
    exit 1
  fi
  who="another program"
  [ -z "$holder" ] || who="${holder#* } (process ${holder%% *})"
  echo "run: $who holds Kelvara's port 127.0.0.1:11001: Kelvara starts without a Live link" \
    "and shows \"Port in use\"" >&2
fi

# Something bound to Live's port is a connector (Live's, or another fake set).
live_port_taken() {
  python3 -c '
import socket, sys
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    probe.bind(("127.0.0.1", 11000))
except OSError:
    sys.exit(0)
sys.exit(1)'
}

fake_live=${KELVARA_FAKE_LIVE:-auto}
if [ "$fake_live" = "auto" ]; then
  if live_port_taken; then fake_live=0; else fake_live=1; fi
fi

if [ "$fake_live" = "1" ]; then
  set_file="tests/fixtures/${KELVARA_FAKE_SET:-live_set}.json"
  if [ ! -f "$set_file" ]; then
    sets=(tests/fixtures/*.json)
    sets=("${sets[@]#tests/fixtures/}")
    echo "run: no fake set $set_file; KELVARA_FAKE_SET names one of: ${sets[*]%.json}" >&2
    exit 1
  fi
  # The runner ends when its standard input closes, so it never outlives this script.
  coproc FAKE_LIVE { exec python3 tests/fake_live/run.py --set "$set_file"; }
  helpers+=("$FAKE_LIVE_PID")
  if ! read -r -t 30 line <&"${FAKE_LIVE[0]}" || [ "$line" != "ready" ]; then
    echo "run: the fake Live set did not start" >&2
    exit 1
  fi
  echo "run: no Live here, so Kelvara reads the fake Live set $set_file" >&2

  if [ -z "${KELVARA_SERVICE_ORIGIN:-}" ]; then
    # The stand-in prints its origin first on standard output; its standard
    # error (the sign-in codes) stays on this terminal.
    state="${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-stand-in/state.json"
    # The background shell makes the output file only once it runs, so the
    # file may not be there yet; the first line counts once it is whole.
    python3 -u tests/service/stand_in.py --demo --state "$state" >"$scratch/origin" &
    stand_in=$!
    helpers+=("$stand_in")
    origin=""
    for _ in $(seq 300); do
      if [ -f "$scratch/origin" ] && [ "$(wc -l <"$scratch/origin")" -ge 1 ]; then
        origin=$(head -n 1 "$scratch/origin")
        break
      fi
      kill -0 "$stand_in" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$origin" ]; then
      echo "run: the service stand-in did not start" >&2
      exit 1
    fi
    export KELVARA_SERVICE_ORIGIN="$origin"
    echo "run: the service is a local stand-in at $origin: sign in with any e-mail address;" \
      "the code appears here. Answers come from its demo script, not from a language model." >&2
  fi
fi

status=0
"$binary" "${@:2}" || status=$?
exit "$status"
