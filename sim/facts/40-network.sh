# Network facts: what `ifconfig` prints, the framework's interface list and
# the companion PrimeMACAddr's answer.
#
#   .machine/ifconfig/list      the line `ifconfig -l` prints
#   .machine/ifconfig/<name>    the whole output of `ifconfig <name>`
#   .machine/network-interfaces the framework's list (see SystemFacts.h)
#   .machine/prime-mac          PrimeMACAddr's answer (absent: it fails)
#
# Whole outputs are stored per interface, so a test can drop a fixture of a
# real Mac's output in place of any one of them.
# shellcheck shell=bash
net_dir="$root/.machine/ifconfig"
mkdir -p "$net_dir"

# The modified EUI-64 link-local address of a hardware address.
net_link_local() {
  local IFS=:
  # shellcheck disable=SC2086
  set -- $1
  printf 'fe80::%x:%x:%x:%x' $(( (0x$1 ^ 2) * 256 + 0x$2 )) $(( 0x$3 * 256 + 0xff )) \
    $(( 0xfe * 256 + 0x$4 )) $(( 0x$5 * 256 + 0x$6 ))
}

# net_ether NAME SCOPE MAC ACTIVE IP FLAGS OPTIONS MEDIA ND6(yes|no)
net_ether() {
  local name=$1 scope=$2 mac=$3 active=$4 ip=$5 flags=$6 options=$7 media=$8 nd6=$9
  printf '%s: flags=%s mtu 1500\n' "$name" "$flags"
  printf '\toptions=%s\n' "$options"
  if [ -n "$mac" ]; then printf '\tether %s \n' "$mac"; fi
  if [ "$active" = yes ] && [ -n "$mac" ]; then
    printf '\tinet6 %s%%%s prefixlen 64 scopeid 0x%x \n' "$(net_link_local "$mac")" "$name" "$scope"
  fi
  if [ "$active" = yes ] && [ -n "$ip" ]; then
    printf '\tinet %s netmask 0xffffff00 broadcast %s.255\n' "$ip" "${ip%.*}"
  fi
  if [ "$nd6" = yes ] || [ "$active" = yes ]; then printf '\tnd6 options=201<PERFORMNUD,DAD>\n'; fi
  printf '\tmedia: %s\n' "$media"
  if [ "$active" = yes ]; then printf '\tstatus: active\n'; else printf '\tstatus: inactive\n'; fi
}

# The whole `ifconfig NAME` output for interface NAME at scope SCOPE.
net_interface() {
  local name=$1 scope=$2
  case "$name" in
    lo0)
      printf 'lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n'
      printf '\toptions=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>\n'
      printf '\tinet 127.0.0.1 netmask 0xff000000 \n'
      printf '\tinet6 ::1 prefixlen 128 \n'
      printf '\tinet6 fe80::1%%lo0 prefixlen 64 scopeid 0x%x \n' "$scope"
      printf '\tnd6 options=201<PERFORMNUD,DAD>\n' ;;
    gif0) printf 'gif0: flags=8010<POINTOPOINT,MULTICAST> mtu 1280\n' ;;
    stf0) printf 'stf0: flags=0<> mtu 1280\n' ;;
    # en0 is the Wi-Fi port, en1 a Thunderbolt port (a member of bridge0).
    en0) net_ether en0 "$scope" "$EN0_MAC" "$EN0_ACTIVE" "$EN0_IP" \
           "8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST>" "400<CHANNEL_IO>" autoselect yes ;;
    en1) net_ether en1 "$scope" "$EN1_MAC" "$EN1_ACTIVE" "$EN1_IP" \
           "8963<UP,BROADCAST,SMART,RUNNING,PROMISC,SIMPLEX,MULTICAST>" "460<TSO4,TSO6,CHANNEL_IO>" \
           "autoselect <full-duplex>" no ;;
    fw0)
      printf 'fw0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 4078\n'
      printf '\tlladdr 00:3e:e1:ff:fe:c2:5a:10 \n'
      printf '\tnd6 options=201<PERFORMNUD,DAD>\n'
      printf '\tmedia: autoselect <full-duplex>\n'
      printf '\tstatus: inactive\n' ;;
    bridge0)
      printf 'bridge0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n'
      printf '\toptions=63<RXCSUM,TXCSUM,TSO4,TSO6>\n'
      printf '\tether 82:3f:5c:10:aa:00 \n'
      printf '\tConfiguration:\n'
      printf '\t\tid 0:0:0:0:0:0 priority 0 hellotime 0 fwddelay 0\n'
      printf '\t\tmaxage 0 holdcnt 0 proto stp maxaddr 100 timeout 1200\n'
      printf '\t\troot id 0:0:0:0:0:0 priority 0 ifcost 0 port 0\n'
      printf '\t\tipfilter disabled flags 0x0\n'
      printf '\tmember: en1 flags=3<LEARNING,DISCOVER>\n'
      printf '\t        ifmaxaddr 0 port 5 priority 0 path cost 0\n'
      printf '\tnd6 options=201<PERFORMNUD,DAD>\n'
      printf '\tmedia: <unknown type>\n'
      printf '\tstatus: inactive\n' ;;
    p2p0)
      printf 'p2p0: flags=8843<UP,BROADCAST,RUNNING,SIMPLEX,MULTICAST> mtu 2304\n'
      printf '\toptions=400<CHANNEL_IO>\n'
      printf '\tether 06:83:e7:1c:52:9e \n'
      printf '\tmedia: autoselect\n'
      printf '\tstatus: inactive\n' ;;
    awdl0|llw0)
      if [ "$name" = awdl0 ]; then
        printf 'awdl0: flags=8943<UP,BROADCAST,RUNNING,PROMISC,SIMPLEX,MULTICAST> mtu 1484\n'
      else
        printf 'llw0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n'
      fi
      printf '\toptions=400<CHANNEL_IO>\n'
      printf '\tether 5e:3a:91:d2:04:7b \n'
      printf '\tinet6 fe80::5c3a:91ff:fed2:47b%%%s prefixlen 64 scopeid 0x%x \n' "$name" "$scope"
      printf '\tnd6 options=201<PERFORMNUD,DAD>\n'
      printf '\tmedia: autoselect\n'
      printf '\tstatus: active\n' ;;
    utun*)
      printf '%s: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380\n' "$name"
      printf '\tinet6 fe80::e6a1:2c3d:8e5f:1b2a%%%s prefixlen 64 scopeid 0x%x \n' "$name" "$scope"
      printf '\tnd6 options=201<PERFORMNUD,DAD>\n' ;;
    *)
      printf '%s: flags=8822<BROADCAST,SMART,SIMPLEX,MULTICAST> mtu 1500\n' "$name"
      printf '\tstatus: inactive\n' ;;
  esac
}

echo "$NET_INTERFACES" > "$net_dir/list"
net_scope=0
for net_name in $NET_INTERFACES; do
  net_scope=$((net_scope + 1))
  net_interface "$net_name" "$net_scope" > "$net_dir/$net_name"
done

# The framework lists the hardware interfaces, spelling addresses in upper
# case; an inactive interface has no IP address.
net_framework_line() {
  local name=$1 mac=$2 active=$3 ip=$4
  [ "$active" = yes ] || ip=""
  printf '%s %s %s\n' "$name" "$(printf '%s' "${mac:--}" | tr '[:lower:]' '[:upper:]')" "${ip:--}"
}
{
  net_framework_line en0 "$EN0_MAC" "$EN0_ACTIVE" "$EN0_IP"
  net_framework_line en1 "$EN1_MAC" "$EN1_ACTIVE" "$EN1_IP"
} > "$root/.machine/network-interfaces"

if [ -n "$PRIME_MAC" ]; then echo "$PRIME_MAC" > "$root/.machine/prime-mac"; fi
