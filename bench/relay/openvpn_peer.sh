# OpenVPN 2.6 in TCP mode over TLS, the comparison peer of the relay
# benchmark. Sourced by bench/relay/run.sh; keys and certificates are made
# fresh in a temporary directory for every run.

# ovpn_make_keys DIR: a CA, a server and a client certificate (EC P-256).
ovpn_make_keys() {
  local d="$1"
  (
    cd "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
      -subj /CN=bench-ca -keyout ca.key -out ca.crt 2>/dev/null
    for who in server client; do
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=bench-$who" \
        -keyout "$who.key" -out "$who.csr" 2>/dev/null
      printf 'extendedKeyUsage=%s\n' "$([ $who = server ] && echo serverAuth || echo clientAuth)" > "$who.ext"
      openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 \
        -extfile "$who.ext" -out "$who.crt" 2>/dev/null
    done
  )
}

# ovpn_common: point-to-point TLS mode over TCP, ChaCha20-Poly1305 data
# channel, no kernel offload, the tunnel's MTU as the engine's.
ovpn_common() {
  echo --dev-type tun --topology p2p --proto "$1" --port "$2" --tun-mtu "$3" \
    --data-ciphers CHACHA20-POLY1305 --disable-dco --verb 3 --ca "$4/ca.crt" --dh none \
    --ping 0 --persist-tun
}
