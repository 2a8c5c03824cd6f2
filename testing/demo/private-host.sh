#!/usr/bin/env bash
# The demo's private host, the stand-in for the user's Mac: runs inside the
# host's network namespace and the private mount namespace that
# `ip netns exec` gives it (its mounts never reach the machine). It puts a
# tmpfs over /tmp (the app's engine log, the app's home and settings) and
# /run (the crash-recovery directory, the engine copy the app sets up), its own /etc/resolv.conf (which the
# engine's DNS switch edits) and an empty /etc/sudoers.d (which the app's
# privilege set-up writes), then runs the app through the demo's steps in a
# private D-Bus session with its own keyring, and checks that routes and DNS
# are back as they were afterwards.
#
# private-host.sh BUILD OUT API_URL TARGET_IP TIME_LIMIT [--headless]
set -euo pipefail
build=$1 out=$2 api=$3 target=$4 limit=$5
headless=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

# What of the host's /tmp the run still needs is held open across the tmpfs
# and reached through /proc/self/fd: the output directory (which may itself
# lie under /tmp) and the socket directory and cookie of an X display the
# user already has (many systems keep them in /tmp).
exec 3<"$out"
held_out=/proc/self/fd/3
cookie=
if [ -z "$headless" ] && [ -n "${DISPLAY:-}" ]; then
  if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then cookie=$(base64 -w0 <"$XAUTHORITY"); fi
  if [ -d /tmp/.X11-unix ]; then exec 4</tmp/.X11-unix; fi
fi

# A checkout or build under /tmp is held the same way and mounted back at
# its own path, where the build's programs and the engine's tools expect it.
kept=() kept_fds=()
for dir in "$(cd "$here/../.." && pwd -P)" "$(cd "$build" && pwd -P)"; do
  case $dir in
  /tmp/?*) exec {fd}<"$dir"; kept+=("$dir"); kept_fds+=("$fd") ;;
  esac
done

# With a checkout or build mounted back under it, the private /tmp is root's
# alone: the privilege set-up grants root rights only to tools that nobody
# but root could have changed, and a shared sticky /tmp above them fails that.
tmp_mode=1777
[ ${#kept[@]} -eq 0 ] || tmp_mode=0755
mount -t tmpfs -o mode=$tmp_mode qv-demo /tmp
mount -t tmpfs -o mode=0755 qv-demo /run
mkdir -m 1777 /tmp/.X11-unix
# (--no-canonicalize: mount would otherwise turn the link back into the path
# /tmp/.X11-unix, which now names the empty directory on the tmpfs.)
if [ -e /proc/self/fd/4 ]; then mount --no-canonicalize --bind /proc/self/fd/4 /tmp/.X11-unix; fi
for i in "${!kept[@]}"; do
  mkdir -p "${kept[$i]}"
  mount --no-canonicalize --bind "/proc/self/fd/${kept_fds[$i]}" "${kept[$i]}"
  fd=${kept_fds[$i]}; exec {fd}<&-
done

scratch=/tmp/qvdemo
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/out"
mkdir -m 700 "$scratch/run"
printf '# resolver of the private host\nnameserver 192.0.2.53\n' >"$scratch/resolv.conf"
mount --bind "$scratch/resolv.conf" /etc/resolv.conf
if [ -d /etc/sudoers.d ]; then mount -t tmpfs -o mode=0755 qv-demo /etc/sudoers.d; fi
routes() { ip -4 route show table main; }
echo "routes:"; routes | sed 's/^/  /'
echo "/etc/resolv.conf:"; sed 's/^/  /' /etc/resolv.conf
routes >"$scratch/routes.before"; cp /etc/resolv.conf "$scratch/resolv.before"

# The app sets up a copy, so the build's own engine keeps its owner and mode;
# it lies where only root can write (the set-up refuses anything else, such
# as a place under the shared /tmp).
engine_dir=/run/qvdemo
mkdir -m 755 "$engine_dir"
cp "$build/macos-client/quillvane-macos" "$engine_dir/quillvane-macos"

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" XDG_STATE_HOME="$scratch/state"
unset WAYLAND_DISPLAY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

driver=("$build/testing/demo/quillvane-demo-driver"
        --api-base-url "$api" --engine "$engine_dir/quillvane-macos"
        --email demo@quillvane.test --password demo-password --time-limit "$limit")
xvfb=
if [ -n "$headless" ]; then
  driver+=(--headless)
else
  # A local display (":N"), reached through its socket; a remote one would
  # need the host's network, which the client namespace does not have.
  display=${DISPLAY:-} number=${DISPLAY:-}
  number=${number#*:}
  number=${number%%.*}
  if [ -n "$display" ] && [ -z "${display%%:*}" ] && [ -S "/tmp/.X11-unix/X$number" ]; then
    if [ -n "$cookie" ]; then
      base64 -d <<<"$cookie" >"$scratch/xauthority"
      export XAUTHORITY="$scratch/xauthority"
    fi
    echo "the app's window is on your display $DISPLAY"
    driver+=(--pause 2500)
  else
    export DISPLAY=:99
    Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >"$scratch/out/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -S /tmp/.X11-unix/X99 ] && break; sleep 0.1; done
    unset XAUTHORITY
    echo "no display here: the app's window is on a private Xvfb display; see the screenshots"
  fi
  export QT_QPA_PLATFORM=xcb
  driver+=(--screenshots "$scratch/out")
fi
driver+=(-- "$here/traffic-check.sh" "$target")

status=0
# (dbus-daemon's note that it may not raise its file limit is dropped.)
dbus-run-session -- bash -c '
  printf "%s" "qv-demo-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    echo "gnome-keyring-daemon did not start; the session is not stored" >&2
  exec "$@"' demo-session "${driver[@]}" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?

printf '\n\033[1m== The private host afterwards\033[0m\n'
echo "the sudoers file of the app's privilege set-up:"
sed 's/^/  /' /etc/sudoers.d/quillvane 2>/dev/null || echo "  (none)"
echo "routes:"; routes | sed 's/^/  /'
echo "/etc/resolv.conf:"; sed 's/^/  /' /etc/resolv.conf
if diff -u "$scratch/routes.before" <(routes) && diff -u "$scratch/resolv.before" /etc/resolv.conf; then
  echo "routes and DNS are back as they were"
else
  echo "routes or DNS differ from before" >&2
  [ "$status" -ne 0 ] || status=1
fi
cp "$XDG_STATE_HOME/quillvane/bc.log" "$scratch/out/engine.log" 2>/dev/null || true
cp -r "$scratch/out/." "$held_out/"
if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
exit "$status"
