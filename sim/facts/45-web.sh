# The network as the web client sees it: whether the machine is online, and
# routes that point host names at test servers on this machine.
#   NETWORK_CONNECTED  yes or no (default yes)
# A test adds routes by writing .machine/hosts, one line per route:
#   "hostname address port", or "hostname:port address port" for one port
# and may trust its own CA by writing .machine/trusted-ca.pem.
# shellcheck shell=bash
echo "${NETWORK_CONNECTED:-yes}" > "$root/.machine/network-connected"
: > "$root/.machine/hosts"
