# Shell twin of the quillvane_netns library, for benchmarks and the demo.
# Source it:  . testing/netns/netns.sh
# Every name carries the shell's pid; qv_netns_cleanup (run it from an EXIT
# trap) deletes every namespace made through qv_netns_add, which also takes
# their veth pairs and any process still inside.

QV_NETNS_CREATED=()

# qv_netns_add TAG -> the namespace name in REPLY, loopback up.
# (Not through $(...): the subshell would forget it for the cleanup.)
qv_netns_add() {
  local name="qv${1}$$"
  ip netns add "$name" || return 1
  QV_NETNS_CREATED+=("$name")
  ip -n "$name" link set lo up
  REPLY="$name"
}

# qv_veth NS_A CIDR_A NS_B CIDR_B [MTU] -> prints "dev_a dev_b".
qv_veth() {
  local a="qv$$v${#QV_NETNS_CREATED[@]}a" b="qv$$v${#QV_NETNS_CREATED[@]}b"
  ip -n "$1" link add "$a" type veth peer name "$b" netns "$3" || return 1
  ip -n "$1" addr add "$2" dev "$a"
  ip -n "$3" addr add "$4" dev "$b"
  if [ -n "${5:-}" ]; then
    ip -n "$1" link set "$a" mtu "$5"
    ip -n "$3" link set "$b" mtu "$5"
  fi
  ip -n "$1" link set "$a" up
  ip -n "$3" link set "$b" up
  echo "$a $b"
}

# qv_netns_exec NS CMD... runs CMD inside NS.
qv_netns_exec() {
  local ns="$1"
  shift
  ip netns exec "$ns" "$@"
}

# qv_netns_can: status 0 when namespaces can be made here, else prints why.
qv_netns_can() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root"; return 1; }
  [ -e /dev/net/tun ] || { echo "/dev/net/tun is missing"; return 1; }
  local probe="qvprobe$$"
  ip netns add "$probe" 2>/dev/null || { echo "ip netns add fails"; return 1; }
  ip netns del "$probe"
}

qv_netns_cleanup() {
  local ns pid
  for ns in "${QV_NETNS_CREATED[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  QV_NETNS_CREATED=()
}
