# wireguard-go (Debian's userspace WireGuard) over UDP, the second
# comparison peer of the relay benchmark. Sourced by bench/relay/run.sh;
# keys are made fresh for every run, the interfaces and their control
# sockets live only as long as the daemons.

# wg_make_keys DIR: a key pair for each side.
wg_make_keys() {
  local who
  for who in server client; do
    (umask 077 && wg genkey >"$1/wg-$who.key")
    wg pubkey <"$1/wg-$who.key" >"$1/wg-$who.pub"
  done
}

# wg_configure NS IFNAME KEY_FILE PORT PEER_PUB PEER_ADDR PEER_ENDPOINT LOCAL_ADDR MTU
# Sets up an interface that wireguard-go has created in NS: its key, its
# port, the one peer (with its endpoint when given), the point-to-point
# address and the MTU.
wg_configure() {
  local ns=$1 dev=$2 key=$3 port=$4 pub=$5 peer=$6 endpoint=$7 local_addr=$8 mtu=$9
  local ep=()
  [ -n "$endpoint" ] && ep=(endpoint "$endpoint")
  ip netns exec "$ns" wg set "$dev" private-key "$key" listen-port "$port" \
    peer "$(cat "$pub")" allowed-ips "$peer/32" "${ep[@]}"
  ip -n "$ns" addr add "$local_addr" peer "$peer" dev "$dev"
  ip -n "$ns" link set "$dev" mtu "$mtu" up
}

# wg_wait_dev NS IFNAME SECONDS: until wireguard-go has made the interface.
wg_wait_dev() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    ip -n "$1" link show "$2" >/dev/null 2>&1 && [ -S "/var/run/wireguard/$2.sock" ] && return 0
    sleep 0.1
  done
  echo "wireguard-go did not make $2 in time" >&2
  return 1
}
