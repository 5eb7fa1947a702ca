#!/bin/sh
# Stand-in for the agent's control script: records the call and keeps the
# agent's state in .machine/agent-state. An option named in
# .machine/agent-hangs (one a line, such as -stop) makes it hang instead.
. "$QUORRALIS_ROOT/usr/lib/quorralis-sim/common.sh"
sim_record BESAgentControlPanel.sh "$@"
for _hang in $(sim_fact agent-hangs); do
  if [ "$_hang" = "$1" ]; then
    echo "Waiting for BESAgent..."
    sleep 3600
  fi
done
case "$1" in
  -stop)   echo stopped > "$MACHINE/agent-state"; echo "Stopping BESAgent..." ;;
  -start)  echo running > "$MACHINE/agent-state"; echo "Starting BESAgent..." ;;
  -status) echo "BESAgent is $(cat "$MACHINE/agent-state" 2>/dev/null || echo stopped)" ;;
  *)       echo "Usage: BESAgentControlPanel.sh -start | -stop | -status | -restart" ;;
esac
