#!/usr/bin/env bash
# The end-to-end tests of the real window: start build/src/kelvara under Xvfb
# and drives it over WebDriver (WebKitWebDriver) with real X input.
# Usage: bash scripts/e2e.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$build/src/kelvara"
if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
# Every run of the sanitized build reports what it leaves at exit, except
# what the toolkit's and the web engine's own libraries keep (named in
# tests/e2e/lsan.supp); the quit checks fail on any report.
export ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="print_suppressions=0:suppressions=$PWD/tests/e2e/lsan.supp"
status=0
# In a private D-Bus session with an unlocked keyring: the account checks sign in.
tests/service/with_keyring.sh python3 tests/e2e/window_test.py "$binary" \
  --screenshot "$build/e2e-window.png" || status=1
# A Secret Service that never answers: the keychain message shows within
# seconds, and Ctrl+Q does not wait on the store.
tests/service/with_silent_keyring.sh "$build/src/proxy/silent_secret_service" \
  python3 tests/e2e/keychain_test.py "$binary" || status=1
# A Secret Service whose prompt never ends, nor answers its dismissal: a quit
# while signing in waits on it ends with status 0 and no sanitizer report,
# the keychain's thread still held by the prompt.
KELVARA_STAND_IN_PROMPTS=never tests/service/with_silent_keyring.sh "$build/src/proxy/silent_secret_service" \
  python3 tests/e2e/keychain_prompt_test.py "$binary" || status=1
# The chat card against the fake Live set; its screenshots stay in the build folder.
python3 tests/e2e/card_test.py "$binary" --screenshots "$build" || status=1
# The first-run setup from a fresh configuration folder to the card, then the
# account panel, sharing, a problem report and the connection banner, against
# the stand-in and the fake Live set; its screenshots too.
tests/service/with_keyring.sh python3 tests/e2e/setup_test.py "$binary" --screenshots "$build" || status=1
# A question answered by the service stand-in's demo script, signed in through
# the stand-in with the session in a private keyring; screenshots as above.
tests/service/with_keyring.sh python3 tests/e2e/question_test.py "$binary" --screenshots "$build" || status=1
# Every road out (Ctrl+Q, the window's close, the close with a menu open,
# SIGTERM) with loads, saves and tool calls to a stopped fake Live set queued:
# the program ends within seconds with status 0 and no sanitizer report,
# every admitted save on disk.
python3 tests/e2e/quit_test.py "$binary" || status=1
# The same roads (the close, Ctrl+Q, SIGTERM, SIGINT) while get_sample calls
# analyse long files made for the run, six at once or two of one region: the
# program ends within seconds with status 0 and no sanitizer report.
python3 tests/e2e/quit_analyses_test.py "$binary" || status=1
# A goal typed into the card and followed at once by a quit, by each road, one
# typed into a thread of a few megabytes, and 300 keys typed faster than the
# page takes them: the whole goal is on disk.
tests/service/with_keyring.sh python3 tests/e2e/goal_quit_test.py "$binary" || status=1
# Ctrl+C in a terminal, SIGINT to a whole process group with WebKit's
# processes in it: to scripts/run.sh's (as `make run` starts it, with its fake
# Live set and stand-in) and to Kelvara's started alone, and SIGHUP to the
# latter as when its terminal closes. The goal typed just before is on disk,
# and every process of the group has ended within 2 s; with 300 keys still on
# their way to the page, once they have all come. A second run.sh meanwhile
# says Kelvara is already running and stops.
tests/service/with_keyring.sh python3 tests/e2e/ctrl_c_test.py "$build" || status=1
# SIGINT, SIGTERM and SIGHUP at each moment from the first line on: as soon as
# they are blocked, once the window shows, idle with a save written, and
# during a quit with saves on a slow disk, sent again and again: each run
# ends with status 0 and no sanitizer report, and the line of saves not
# written names exactly those not on disk.
tests/service/with_keyring.sh python3 tests/e2e/signal_test.py "$binary" || status=1
# The self-update from an installed copy: this build's package from
# scripts/package.sh, served over HTTPS, checked, downloaded and installed by
# the page's commands; the restarted program answers a second check.
python3 tests/e2e/update_test.py "$build" || status=1
exit "$status"
