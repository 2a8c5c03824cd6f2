#!/usr/bin/env bash
# Start-up and teardown times of the engine in each mode, through the Linux
# stand-ins of the macOS tools, in a private pair of network namespaces:
#   connect  start of the process -> the utun line (node connection, device)
#   up       start of the process -> the tunnel-up line
#   teardown SIGTERM -> exit of the process
# Smart mode runs with the full embedded CN list; each run also counts the CN
# routes present at the tunnel-up line and left after the exit (every route
# child that failed shows there). Measured in the same run: the floor, one
# `ip -batch` process adding and then deleting the same CN routes, and the
# cost of one route child (the stand-in run one at a time).
#
#   bench/main_body/run.sh [BUILD_DIR]      (root; QV_BENCH_RUNS=N per mode)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=${1:-${QV_BUILD_DIR:-build}}
[[ $build = /* ]] || build=$repo/$build
runs=${QV_BENCH_RUNS:-5}
smart_runs=${QV_BENCH_SMART_RUNS:-3}

engine=$build/macos-client/quillvane-macos
testnode=$build/testing/node/quillvane-testnode
route=$build/linux-tools/route
for f in "$engine" "$testnode" "$route"; do
  [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
data_dir=$(sed -n 's/^QV_DATA_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
cn_list=$data_dir/cn-cidr.txt
[ -r "$cn_list" ] || { echo "missing $cn_list" >&2; exit 1; }

. "$repo/testing/netns/netns.sh"
why=$(qv_netns_can) || { echo "cannot make network namespaces here: $why" >&2; exit 1; }
trap qv_netns_cleanup EXIT
qv_netns_add bh; host_ns=$REPLY
qv_netns_add bn; node_ns=$REPLY
qv_veth "$host_ns" 10.77.0.2/24 "$node_ns" 10.77.0.1/24 >/dev/null
ip -n "$host_ns" route add default via 10.77.0.1
ip -n "$node_ns" addr add 198.51.100.7/32 dev lo
node_log=$(mktemp /tmp/qv-bench-node.XXXXXX)
qv_netns_exec "$node_ns" "$testnode" --listen 198.51.100.7:443 --psk 00112233445566778899aabbccddeeff \
  >"$node_log" 2>&1 &
for _ in $(seq 50); do grep -q "listening on" "$node_log" && break; sleep 0.1; done
rm -f "$node_log"

# Everything below runs in the host namespace, in a mount namespace of its own.
measure() {
  cat <<'EOF'
set -euo pipefail
mount -t tmpfs qv-bench /run
printf 'nameserver 192.0.2.53\n' >/run/resolv.conf
mount --bind /run/resolv.conf /etc/resolv.conf

secs() { date -d "$1" +%s.%N; }
diff_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
stamp() { secs "$(grep -m1 "$2" "$1" | cut -c1-27)"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# CN routes (through the uplink's gateway) in the routing table.
cn_routes() { ip -4 route show | grep ' via 10.77.0.1 ' | grep -cv '^default \|^198\.51\.100\.7 ' || true; }

# One run: prints "connect up teardown cn-at-up cn-left" (times in milliseconds).
one_run() {
  local log=/run/engine.log pid start stop
  : >"$log"
  start=$(date +%s.%N)
  NO_COLOR=1 BRINDLECAP_PSK=00112233445566778899aabbccddeeff "$ENGINE" --server-addr 198.51.100.7:443 \
    --sni node.quillvane.test "$@" >"$log" 2>&1 &
  pid=$!
  until grep -q "VPN 隧道已启动" "$log"; do
    kill -0 $pid 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.01
  done
  local at_up; at_up=$(cn_routes)
  # SIGTERM is caught only a moment after the line.
  until (( 0x$(awk '/^SigCgt:/ { print $2 }' /proc/$pid/status) & 0x4000 )); do sleep 0.001; done
  stop=$(date +%s.%N)
  kill -TERM $pid
  wait $pid
  local ended; ended=$(date +%s.%N)
  echo "$(diff_ms "$start" "$(stamp "$log" 'utun 接口已创建')") $(diff_ms "$start" "$(stamp "$log" 'VPN 隧道已启动')") $(diff_ms "$stop" "$ended") $at_up $(cn_routes)"
}

report() {  # name runs flags...
  local name=$1 n=$2; shift 2
  local results=/run/results
  : >"$results"
  for _ in $(seq "$n"); do one_run "$@" >>"$results"; done
  printf '%-12s %5s %12s %12s %12s\n' "$name" "$n" "$(cut -d' ' -f1 "$results" | median)" \
    "$(cut -d' ' -f2 "$results" | median)" "$(cut -d' ' -f3 "$results" | median)"
}

sed -n "s/^ *- '\([^:']*\/[^:']*\)'$/\1/p" "$CN_LIST" >/run/cidrs
count=$(wc -l </run/cidrs)

printf '%-12s %5s %12s %12s %12s\n' mode runs "connect ms" "up ms" "teardown ms"
report tunnel-only "$RUNS"
report safe "$RUNS" --route-all
report smart "$SMART_RUNS" --smart
cn_up=$(awk '{ print $2 }' /run/results | median)
cn_down=$(awk '{ print $3 }' /run/results | median)
fewest_added=$(awk '{ print $4 }' /run/results | sort -n | head -n 1)
most_left=$(awk '{ print $5 }' /run/results | sort -n | tail -n 1)
echo "smart: $count CN routes; fewest present at tunnel-up $fewest_added, most left after exit $most_left" \
  "($((count - fewest_added)) failed adds, $most_left failed deletes)"

# The floor: one ip process makes the same route changes from a batch file.
sed 's|.*|route add & via 10.77.0.1|' /run/cidrs >/run/add.batch
sed 's|.*|route del &|' /run/cidrs >/run/del.batch
t0=$(date +%s.%N)
ip -batch /run/add.batch
t1=$(date +%s.%N)
floor_added=$(cn_routes)
ip -batch /run/del.batch
t2=$(date +%s.%N)
floor_add=$(diff_ms "$t0" "$t1") floor_del=$(diff_ms "$t1" "$t2")
echo
echo "floor: one ip -batch process, $floor_added CN routes"
printf '  add %s ms, delete %s ms\n' "$floor_add" "$floor_del"
printf 'smart mode against the floor: up %.1fx the adds, teardown %.1fx the deletes (target: each within 12x)\n' \
  "$(awk -v a="$cn_up" -v b="$floor_add" 'BEGIN { print a / b }')" \
  "$(awk -v a="$cn_down" -v b="$floor_del" 'BEGIN { print a / b }')"

# One route child at a time, as a loop over the tool would start them.
head -n 200 /run/cidrs >/run/some
n=$(wc -l </run/some)
t0=$(date +%s.%N)
while read -r c; do "$ROUTE" add -net "$c" 10.77.0.1 >/dev/null; done </run/some
t1=$(date +%s.%N)
while read -r c; do "$ROUTE" delete -net "$c" >/dev/null; done </run/some
t2=$(date +%s.%N)
printf 'one route child (%s adds, then %s deletes, one at a time): add %.3f ms, delete %.3f ms\n' "$n" "$n" \
  "$(awk -v a="$(diff_ms "$t0" "$t1")" -v n="$n" 'BEGIN { print a / n }')" \
  "$(awk -v a="$(diff_ms "$t1" "$t2")" -v n="$n" 'BEGIN { print a / n }')"
EOF
}

echo "engine start-up and teardown, medians ($(nproc) processors, $(date -u +%FT%TZ))"
qv_netns_exec "$host_ns" unshare --mount --propagation private \
  env ENGINE="$engine" ROUTE="$route" CN_LIST="$cn_list" RUNS="$runs" SMART_RUNS="$smart_runs" \
  bash -s < <(measure)
