#!/bin/sh
# Stand-in for the agent's control script: records the call and keeps the
# agent's state in .machine/agent-state. An option named in
# .machine/agent-hangs (one a line, such as -stop) makes it hang instead.
. "$QUORRALIS_ROOT/usr/lib/quorralis-sim/common.sh"
sim_record BESAgentControlPanel.sh "$@"
if sim_has agent-hangs; then
  for _hang in $(sim_fact agent-hangs); do
    if [ "$_hang" = "$1" ]; then
      echo "Waiting for BESAgent..."
      sleep 3600
    fi
  done
fi
case "$1" in
  -stop)   echo stopped > "$MACHINE/agent-state"; echo "Stopping BESAgent..." ;;
  -start)  echo running > "$MACHINE/agent-state"; echo "Starting BESAgent..." ;;
  -status)
    state=stopped
    if [ -f "$MACHINE/agent-state" ]; then
      state=
      IFS= read -r state <"$MACHINE/agent-state" || :
    fi
    echo "BESAgent is $state" ;;
  *)       echo "Usage: BESAgentControlPanel.sh -start | -stop | -status | -restart" ;;
esac
