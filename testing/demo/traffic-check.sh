#!/usr/bin/env bash
# Run by the demo's app while the tunnel is up, inside the client's private
# namespaces: shows that traffic to an address behind the node takes the
# tunnel device, and sends some (ping to the node's end of the tunnel and to
# the target, then a short iperf3 run).
#
# traffic-check.sh TARGET_IP
set -euo pipefail
target=$1

dev=$(ip route get "$target" | sed -n 's/.* dev \([^ ]*\).*/\1/p' | head -1)
echo "route to $target: $(ip route get "$target" | head -1)"
case $dev in
utun*) ;;
*) echo "traffic to $target does not take a tunnel device (dev $dev)"; exit 1 ;;
esac
echo "routes:"; ip -4 route show table main | sed 's/^/  /'
echo "/etc/resolv.conf:"; sed 's/^/  /' /etc/resolv.conf

counters() { ip -s link show dev "$dev" | awk '/RX:/ {getline; rx=$2} /TX:/ {getline; tx=$2} END {print rx, tx}'; }
read -r rx0 tx0 < <(counters)

peer=$(ip -4 -o addr show dev "$dev" | sed -n 's/.* peer \([0-9.]*\).*/\1/p')
[ -z "$peer" ] || ping -n -c 3 -i 0.2 -W 2 "$peer"
ping -n -c 3 -i 0.2 -W 2 "$target"
if command -v iperf3 >/dev/null; then
  iperf3 --client "$target" --time 2 --connect-timeout 3000 --format m | grep -E 'sender|receiver' || true
fi

read -r rx1 tx1 < <(counters)
echo "$dev carried $((tx1 - tx0)) packets out and $((rx1 - rx0)) packets in during the check"
[ "$((rx1 - rx0))" -gt 0 ] && [ "$((tx1 - tx0))" -gt 0 ]
