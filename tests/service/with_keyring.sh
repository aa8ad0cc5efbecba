#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring
# in a throw-away home folder, with KELVARA_KEYRING_TEST=1 set. Where no
# secret service can be started, runs it with KELVARA_KEYRING_TEST=skip and
# the reason in KELVARA_KEYRING_SKIP. The keyring daemon leaves with the bus.
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  KELVARA_KEYRING_TEST=skip KELVARA_KEYRING_SKIP="dbus-run-session or gnome-keyring-daemon is not installed" exec "$@"
fi
# shellcheck source=tests/service/private_home.sh
. "$(dirname "$0")/private_home.sh"
dbus-run-session -- sh -c '
  if printf "kelvara-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    KELVARA_KEYRING_TEST=1 "$@"
  else
    KELVARA_KEYRING_TEST=skip KELVARA_KEYRING_SKIP="gnome-keyring-daemon did not start" "$@"
  fi
' sh "$@"
