#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring
# in a throw-away home folder, with KELVARA_KEYRING_TEST=1 set. Where no
# secret service can be started, runs it with KELVARA_KEYRING_TEST=skip and
# the reason in KELVARA_KEYRING_SKIP. The keyring daemon leaves with the bus.
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  KELVARA_KEYRING_TEST=skip KELVARA_KEYRING_SKIP="dbus-run-session or gnome-keyring-daemon is not installed" exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  if printf "kelvara-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    KELVARA_KEYRING_TEST=1 "$@"
  else
    KELVARA_KEYRING_TEST=skip KELVARA_KEYRING_SKIP="gnome-keyring-daemon did not start" "$@"
  fi
' sh "$@"
