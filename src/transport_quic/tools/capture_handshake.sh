#!/usr/bin/env bash
# Captures one QUIC dial on loopback and shows what the wire says about its
# TLS: the application protocol offered and agreed (vhb/1) and the TLS
# version (1.3). Everything runs in a private network namespace; the dial is
# the transport's own dial-and-accept test. Needs tshark (scripts/setup).
#
#   src/transport_quic/tools/capture_handshake.sh [path/to/transport_quic_tests]
#
# Exits 0 when the capture shows ALPN vhb/1 and TLS 1.3, 1 when it does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)

tests=${1:-}
if [ -z "$tests" ]; then
  tests=$(ls -t "$root"/build/*/src/transport_quic/transport_quic_tests 2>/dev/null | head -n 1 || true)
fi
[ -n "$tests" ] && [ -x "$tests" ] || { echo "capture: build transport_quic_tests first, or pass its path" >&2; exit 2; }
command -v tshark >/dev/null || { echo "capture: tshark is missing (scripts/setup installs it)" >&2; exit 2; }
tests=$(cd "$(dirname "$tests")" && pwd)/$(basename "$tests")

work=$(mktemp -d)
[ -n "${KEEP_CAPTURE:-}" ] && echo "capture: files in $work"
trap '[ -n "${KEEP_CAPTURE:-}" ] || rm -rf "$work"' EXIT
chmod 755 "$work"

ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --net)
"${ns[@]}" bash -s -- "$tests" "$work" <<'INNER'
set -euo pipefail
tests=$1
work=$2
ip link set lo up
tshark -i lo -f udp -w "$work/quic.pcapng" >"$work/tshark.log" 2>&1 &
capture=$!
# Bounded wait until the capture runs.
for _ in $(seq 1 200); do
  grep -q "Capture started" "$work/tshark.log" 2>/dev/null && break
  sleep 0.05
done
# GnuTLS writes the session's secrets here, so that tshark can read the
# encrypted part of the handshake too.
SSLKEYLOGFILE="$work/keys.log" "$tests" --gtest_filter='QuicConnectionTest.DialAndAcceptSeeEachOther' \
  >"$work/test.log" 2>&1 || { cat "$work/test.log"; kill -INT "$capture"; exit 1; }
# Give the capture a moment to take the last packets in before it stops.
sleep 1
kill -INT "$capture"
wait "$capture" || true
INNER

read_capture() {  # display filter, fields...
  local filter=$1
  shift
  local fields=()
  for f in "$@"; do fields+=(-e "$f"); done
  local keys=()
  [ -s "$work/keys.log" ] && keys=(-o "tls.keylog_file:$work/keys.log")
  tshark -r "$work/quic.pcapng" "${keys[@]}" -Y "$filter" -T fields -E separator=' ' "${fields[@]}" 2>/dev/null |
    sort -u
}

echo "== QUIC packets on loopback"
tshark -r "$work/quic.pcapng" -Y quic 2>/dev/null | head -n 12
echo
offered=$(read_capture 'tls.handshake.type == 1' tls.handshake.extensions_alpn_str)
client_versions=$(read_capture 'tls.handshake.type == 1' tls.handshake.extensions.supported_version)
chosen_version=$(read_capture 'tls.handshake.type == 2' tls.handshake.extensions.supported_version)
agreed=$(read_capture 'tls.handshake.type == 8' tls.handshake.extensions_alpn_str)
echo "ClientHello ALPN offered:        ${offered:-(none seen)}"
echo "ClientHello supported versions:  ${client_versions:-(none seen)}"
echo "ServerHello selected version:    ${chosen_version:-(none seen)}"
echo "EncryptedExtensions ALPN agreed: ${agreed:-(not decrypted)}"

ok=1
[ "$offered" = "vhb/1" ] || ok=0
[ "$client_versions" = "0x0304" ] || ok=0
[ "$chosen_version" = "0x0304" ] || ok=0
if [ -n "$agreed" ] && [ "$agreed" != "vhb/1" ]; then ok=0; fi
if [ "$ok" -eq 1 ]; then
  echo "capture: ALPN vhb/1, TLS 1.3 (0x0304)"
  exit 0
fi
echo "capture: the handshake did not show ALPN vhb/1 and TLS 1.3"
exit 1
