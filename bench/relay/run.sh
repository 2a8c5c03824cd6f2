#!/usr/bin/env bash
# Relay throughput benchmark. Two private network namespaces joined by one
# veth pair; in the same run, iperf3 (10 s, 1 and 4 streams) measures:
#   veth       plain veth between the namespaces (the ceiling)
#   quillvane  the test node (relay mode) in one namespace, the engine in
#              tunnel-only mode in the other, iperf3 through the tunnel
#   wireguard  Debian's wireguard-go (userspace WireGuard over UDP), set up
#              the same way
#   openvpn    Debian's OpenVPN 2.6, TCP over TLS, ChaCha20-Poly1305 data
#              channel, --disable-dco, set up the same way
# and prints Gbit/s, the tunnel processes' CPU per Gbit/s and the ratios.
# Nothing leaves the two namespaces; everything is removed on exit.
#
#   bench/relay/run.sh [--build DIR] [--time SECONDS] [--mtu N] [--only SETUP,...] [--repeat N] [--soak MINUTES]
# --only runs some of veth, quillvane, wireguard, openvpn (comma-separated).
# --repeat measures each setup N times, 1 and 4 streams taking turns, and
# keeps the median of each (the machine's other load comes and goes).
# --soak runs iperf3 through the tunnel for that long instead and samples
# the engine's and the node's memory every 30 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build time_s=10 mtu=1300 soak_min= only= repeat=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --time) time_s=$2; shift 2 ;;
    --mtu) mtu=$2; shift 2 ;;
    --soak) soak_min=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
engine=$root/$build/macos-client/quillvane-macos
node=$root/$build/testing/node/quillvane-testnode
for f in "$engine" "$node"; do [ -x "$f" ] || { echo "build first: $f missing" >&2; exit 1; }; done

. testing/netns/netns.sh
. bench/relay/openvpn_peer.sh
. bench/relay/wireguard_peer.sh
why=$(qv_netns_can) || { echo "cannot make private namespaces here: $why" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-relay-bench.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  qv_netns_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

qv_netns_add nd; NS_NODE=$REPLY
qv_netns_add cl; NS_CLIENT=$REPLY
read -r veth_node veth_client < <(qv_veth "$NS_NODE" 10.201.0.1/24 "$NS_CLIENT" 10.201.0.2/24)
# Offloads off: every tunnel moves packets one by one, so the ceiling should too.
for pair in "$NS_NODE $veth_node" "$NS_CLIENT $veth_client"; do
  set -- $pair
  ip netns exec "$1" ethtool -K "$2" tso off gso off gro off >/dev/null 2>&1 || true
done

# start_bg NS LOG CMD... -> pid in REPLY
start_bg() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" >"$log" 2>&1 &
  REPLY=$!
  pids+=("$REPLY")
}

# wait_for FILE TEXT SECONDS
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

# cpu_ticks PID... -> user+system clock ticks of the processes
cpu_ticks() {
  local total=0 p
  for p in "$@"; do
    local stat
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

# measure NAME SERVER_ADDR STREAMS PIDS... -> prints one table row
results=()
measure() {
  local name=$1 addr=$2 streams=$3
  shift 3
  local port=$((5201 + RANDOM % 500))
  start_bg "$NS_NODE" "$work/iperf-s.log" iperf3 -s -B "$addr" -p "$port" -1
  local spid=$REPLY
  sleep 0.3
  local t0 c0
  t0=$(date +%s.%N)
  c0=$(cpu_ticks "$@")
  ip netns exec "$NS_CLIENT" iperf3 -c "$addr" -p "$port" -t "$time_s" -P "$streams" -J >"$work/iperf.json"
  local c1 t1
  c1=$(cpu_ticks "$@")
  t1=$(date +%s.%N)
  wait "$spid" 2>/dev/null || true
  local gbps
  gbps=$(jq '.end.sum_received.bits_per_second / 1e9' "$work/iperf.json")
  local hz
  hz=$(getconf CLK_TCK)
  python3 - "$name" "$streams" "$gbps" "$c0" "$c1" "$t0" "$t1" "$hz" "$#" <<'PY'
import sys
name, streams, gbps, c0, c1, t0, t1, hz, nproc = sys.argv[1:]
gbps = float(gbps)
cpu = (int(c1) - int(c0)) / int(hz) / (float(t1) - float(t0))  # cores busy
per = f"{cpu / gbps:9.2f}" if int(nproc) and gbps > 0 else "      n/a"
print(f"{name:<10} {streams:>7} {gbps:10.3f} {cpu:10.2f} {per}")
PY
}

# measure_all NAME SERVER_ADDR PIDS... -> one row per stream count (the
# median Gbit/s of the repeats), each added to results and printed
measure_all() {
  local name=$1 addr=$2
  shift 2
  local r s rows=()
  for ((r = 0; r < repeat; r++)); do
    for s in 1 4; do
      rows+=("$(measure "$name" "$addr" "$s" "$@")")
      [ "$repeat" -gt 1 ] && echo "#  ${rows[-1]}"
    done
  done
  for s in 1 4; do
    results+=("$(printf '%s\n' "${rows[@]}" | awk -v s="$s" '$2 == s' | sort -k3,3g | awk -v n="$repeat" 'NR == int((n + 1) / 2)')")
    echo "${results[-1]}"
  done
}

echo "# relay benchmark: ${time_s} s per run, tunnel MTU $mtu, $(nproc) processors, $(uname -r)"
[ "$repeat" -gt 1 ] && echo "# each setup $repeat times, 1 and 4 streams taking turns; rows are medians, the single runs start with '#  '"
printf '%-10s %7s %10s %10s %9s\n' setup streams Gbit/s cores cores/Gb

want() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

# 1. plain veth
[ -z "$soak_min" ] && want veth && measure_all veth 10.201.0.1

# 2. quillvane: the node relays to its own TUN device, the engine runs tunnel-only
if want quillvane || [ -n "$soak_min" ]; then
psk=$(openssl rand -hex 32)
start_bg "$NS_NODE" "$work/node.log" "$node" --listen 10.201.0.1:8443 --psk "$psk" --relay --relay-mtu "$mtu" \
  --assign 10.8.0.2/10.8.0.1
node_pid=$REPLY
wait_for "$work/node.log" "listening on" 10
start_bg "$NS_CLIENT" "$work/engine.log" env NO_COLOR=1 BRINDLECAP_PSK="$psk" "$engine" \
  --server-addr 10.201.0.1:8443 --sni node.quillvane.test --mtu "$mtu"
engine_pid=$REPLY
wait_for "$work/engine.log" "VPN 隧道已启动" 20
ip netns exec "$NS_CLIENT" ping -c 1 -w 5 10.8.0.1 >/dev/null

if [ -n "$soak_min" ]; then
  port=5999
  start_bg "$NS_NODE" "$work/iperf-s.log" iperf3 -s -B 10.8.0.1 -p $port -1
  sleep 0.3
  secs=$((soak_min * 60))
  ip netns exec "$NS_CLIENT" iperf3 -c 10.8.0.1 -p $port -t "$secs" -J >"$work/soak.json" &
  client=$!
  echo "# soak: ${soak_min} min through the tunnel; RSS in KiB"
  printf '%8s %12s %12s\n' second engine node
  for ((t = 0; t <= secs; t += 30)); do
    printf '%8d %12s %12s\n' "$t" "$(awk '/VmRSS/{print $2}' /proc/$engine_pid/status)" \
      "$(awk '/VmRSS/{print $2}' /proc/$node_pid/status)"
    [ "$t" -lt "$secs" ] && sleep 30
  done
  wait "$client"
  echo "# soak throughput: $(jq '.end.sum_received.bits_per_second / 1e9' "$work/soak.json") Gbit/s"
  exit 0
fi

measure_all quillvane 10.8.0.1 "$engine_pid" "$node_pid"
kill "$engine_pid" "$node_pid" 2>/dev/null || true
wait "$engine_pid" "$node_pid" 2>/dev/null || true
fi

# 3. wireguard-go, the same addresses one subnet over
if want wireguard; then
wg_make_keys "$work"
wg_s=qvwgs$$ wg_c=qvwgc$$
start_bg "$NS_NODE" "$work/wg-s.log" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$wg_s"
wg_spid=$REPLY
start_bg "$NS_CLIENT" "$work/wg-c.log" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$wg_c"
wg_cpid=$REPLY
wg_wait_dev "$NS_NODE" "$wg_s" 10
wg_wait_dev "$NS_CLIENT" "$wg_c" 10
wg_configure "$NS_NODE" "$wg_s" "$work/wg-server.key" 51820 "$work/wg-client.pub" 10.10.0.2 "" 10.10.0.1 "$mtu"
wg_configure "$NS_CLIENT" "$wg_c" "$work/wg-client.key" 51821 "$work/wg-server.pub" 10.10.0.1 10.201.0.1:51820 \
  10.10.0.2 "$mtu"
ip netns exec "$NS_CLIENT" ping -c 1 -w 5 10.10.0.1 >/dev/null
measure_all wireguard 10.10.0.1 "$wg_spid" "$wg_cpid"
kill "$wg_spid" "$wg_cpid" 2>/dev/null || true
wait "$wg_spid" "$wg_cpid" 2>/dev/null || true
fi

# 4. openvpn, TCP over TLS
if want openvpn; then
ovpn_make_keys "$work"
common=$(ovpn_common tcp 1194 "$mtu" "$work")
start_bg "$NS_NODE" "$work/ovpn-s.log" openvpn $common --dev ovpns$$ --proto tcp-server --local 10.201.0.1 \
  --ifconfig 10.9.0.1 10.9.0.2 --tls-server --cert "$work/server.crt" --key "$work/server.key"
ovpn_s=$REPLY
sleep 0.5
start_bg "$NS_CLIENT" "$work/ovpn-c.log" openvpn $common --dev ovpnc$$ --proto tcp-client --remote 10.201.0.1 \
  --ifconfig 10.9.0.2 10.9.0.1 --tls-client --cert "$work/client.crt" --key "$work/client.key"
ovpn_c=$REPLY
wait_for "$work/ovpn-c.log" "Initialization Sequence Completed" 20
{ grep -h "Outgoing Data Channel\|Control Channel:" "$work/ovpn-c.log" || true; } | head -2 | sed 's/^/# openvpn: /'
ip netns exec "$NS_CLIENT" ping -c 1 -w 5 10.9.0.1 >/dev/null
measure_all openvpn 10.9.0.1 "$ovpn_s" "$ovpn_c"
fi
# Ratios against the baselines measured above (those that ran).
python3 - "${results[@]}" <<'PY'
import sys
rows = {}
for line in sys.argv[1:]:
    f = line.split()
    rows[(f[0], f[1])] = (float(f[2]), None if f[4] == "n/a" else float(f[4]))
for s in ("1", "4"):
    if ("quillvane", s) not in rows:
        continue
    q, q_per = rows[("quillvane", s)]
    parts = []
    for peer in ("wireguard", "openvpn", "veth"):
        if (peer, s) in rows and rows[(peer, s)][0] > 0:
            parts.append(f"quillvane/{peer} = {q / rows[(peer, s)][0]:.2f}x")
    for peer in ("wireguard", "openvpn"):
        per = rows.get((peer, s), (0, None))[1]
        if q_per and per:
            parts.append(f"cores/Gb vs {peer} = {q_per / per:.2f}x")
    print(f"# {s} stream(s): " + ", ".join(parts))
if ("quillvane", "1") in rows and ("quillvane", "4") in rows and rows[("quillvane", "1")][0] > 0:
    print(f"# quillvane 4 streams / 1 stream = {rows[('quillvane', '4')][0] / rows[('quillvane', '1')][0]:.2f}")
PY
