#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with its own unlocked
# gnome-keyring daemon, in a throw-away home, so the test never touches the
# user's real keyring. The daemon ends with the session bus.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
       XDG_RUNTIME_DIR="$scratch/run" XDG_CACHE_HOME="$scratch/cache"
export QV_PRIVATE_KEYRING=1
exec dbus-run-session -- bash -c '
  # A password on stdin creates and unlocks the login keyring (in the
  # throw-away home; the password guards nothing real).
  if ! printf "%s" "qv-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "gnome-keyring-daemon did not start" >&2
  fi
  # The daemon leaves by itself when the session bus goes away.
  exec "$@"' run-with-keyring "$@"
