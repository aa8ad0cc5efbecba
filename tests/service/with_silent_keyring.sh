#!/bin/sh
# Usage: with_silent_keyring.sh <silent_secret_service> <command...>
# Runs a command inside a private D-Bus session whose Secret Service takes
# every call and never answers (the stand-in built from
# src/proxy/testing/silent_secret_service.cpp), in a throw-away home folder,
# with KELVARA_SILENT_KEYRING=1 set. Where no private session can be started,
# runs it with KELVARA_SILENT_KEYRING=skip and the reason in
# KELVARA_SILENT_KEYRING_SKIP. The stand-in leaves with the bus. With
# KELVARA_STAND_IN_PROMPTS=1 in the environment, the stand-in answers instead,
# up to a prompt that nobody answers; with KELVARA_STAND_IN_PROMPTS=never, up
# to a prompt that never ends, nor answers its dismissal (see the stand-in's
# source).
stand_in=${1:?the silent Secret Service stand-in}
shift
if ! command -v dbus-run-session >/dev/null; then
  KELVARA_SILENT_KEYRING=skip KELVARA_SILENT_KEYRING_SKIP="dbus-run-session is not installed" exec "$@"
fi
# shellcheck source=tests/service/private_home.sh
. "$(dirname "$0")/private_home.sh"
# The inner script expands its own arguments and HOME, inside the session.
# shellcheck disable=SC2016
dbus-run-session -- sh -c '
  stand_in=$1
  shift
  mkfifo "$HOME/ready"
  "$stand_in" >"$HOME/ready" &
  # The stand-in owns the name before anything asks for it: the bus would
  # otherwise start the real keyring.
  if ! read -r line <"$HOME/ready" || [ "$line" != ready ]; then
    echo "with_silent_keyring: the stand-in did not start" >&2
    exit 1
  fi
  KELVARA_SILENT_KEYRING=1 "$@"
' sh "$stand_in" "$@"
