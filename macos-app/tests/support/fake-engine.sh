#!/bin/sh
# A scripted stand-in for the engine program, for tests of the app's engine
# control. Tests copy it into a directory of their own as "quillvane-macos"
# and put the behaviour in a file "mode" beside it. It records its arguments
# and the key it was given beside itself, writes engine-like log lines to its
# standard output, and never runs longer than about a minute.
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null)
printf '%s\n' "$@" > "$dir/argv.$$"
printf '%s' "$BRINDLECAP_PSK" > "$dir/psk.$$"
echo $$ >> "$dir/starts"

up_line='2026-01-01T00:00:00.000000Z  INFO quillvane_macos: VPN 隧道已启动 (utun9)'

# The DNS proxy's warning about one query, and the engine's own about a
# step of its start.
lost_query='2026-01-01T00:00:00.000000Z  WARN quillvane_macos::dns_proxy: DNS 转发失败（lost.example.com → 8.8.8.8:53）: DNS 超时'
dns_switch_failed='2026-01-01T00:00:00.000000Z  WARN quillvane_macos: DNS 自动配置失败，请手动将 DNS 设为 8.8.8.8: exit status 1'

# Waits $1 tenths of a second in short sleeps, so a signal is acted on at once.
pause() {
  i=0
  while [ $i -lt "$1" ]; do
    sleep 0.1
    i=$((i + 1))
  done
}

# Waits up to 60 s.
idle() {
  pause 600
}

# Waits up to 60 s, ending on SIGTERM with a teardown line.
serve() {
  trap 'echo "2026-01-01T00:00:01.000000Z  INFO quillvane_macos: 正在清理"; exit 0' TERM
  idle
}

case $mode in
  up)
    echo '2026-01-01T00:00:00.000000Z  INFO quillvane_macos: 正在连接'
    echo "$up_line"
    serve
    ;;
  warn-and-up)
    # A harmless warning and the tunnel-up line, both before the first look.
    echo '2026-01-01T00:00:00.000000Z  WARN quillvane_macos::dns: 刷新 DNS 缓存失败（可忽略）'
    echo "$up_line"
    serve
    ;;
  warn-then-up)
    # A warning with a failure marker, and the tunnel only later: the app
    # judges the start failed while this engine goes on.
    trap 'echo "2026-01-01T00:00:01.000000Z  INFO quillvane_macos: 正在清理"; exit 0' TERM
    echo "$dns_switch_failed"
    pause 200
    echo "$up_line"
    idle
    ;;
  lost-query-then-up)
    # One query of another program went unanswered during the start; the
    # tunnel comes up a few looks later.
    echo "$lost_query"
    pause 25
    echo "$up_line"
    serve
    ;;
  lost-query-then-step-fails)
    # The same lost query, then a step of the start itself fails while this
    # engine goes on.
    trap 'echo "2026-01-01T00:00:01.000000Z  INFO quillvane_macos: 正在清理"; exit 0' TERM
    echo "$lost_query"
    pause 25
    echo "$dns_switch_failed"
    idle
    ;;
  late-up)
    sleep 0.4
    echo "$up_line"
    serve
    ;;
  fail)
    echo 'Error: TLS 握手失败' >&2
    exit 1
    ;;
  die-silently)
    sleep 0.5
    exit 0
    ;;
  up-then-die)
    echo "$up_line"
    sleep 1.5
    exit 0
    ;;
  hold-host)
    # Holds the host as the engine does: while it runs, "engine.pid" beside
    # it names it by its id and start time (the 22nd field of
    # /proc/PID/stat), written whole under another name and renamed; its
    # SIGTERM teardown removes the file.
    stat=$(cat "/proc/$$/stat")
    set -- ${stat##*')'}
    shift 19
    printf '%s %s\n' $$ "$1" > "$dir/engine.pid.new"
    chmod 644 "$dir/engine.pid.new"
    mv -f "$dir/engine.pid.new" "$dir/engine.pid"
    trap 'rm -f "$dir/engine.pid"; echo "2026-01-01T00:00:01.000000Z  INFO quillvane_macos: 正在清理"; exit 0' TERM
    echo "$up_line"
    idle
    ;;
  ignore-term)
    echo "$up_line"
    trap '' TERM
    idle
    ;;
  *)
    echo "fake engine: unknown mode '$mode'" >&2
    exit 3
    ;;
esac
