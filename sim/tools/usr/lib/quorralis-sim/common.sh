# Shared by the stand-in tools. QUORRALIS_ROOT names the simulated Mac.
# shellcheck shell=sh
MACHINE="${QUORRALIS_ROOT:?QUORRALIS_ROOT is not set}/.machine"

# sim_record TOOL ARG...: one line in calls.log, the arguments separated by
# a tab each.
sim_record() {
  _tool=$1
  shift
  _line=$_tool
  for _arg in "$@"; do _line="$_line	$_arg"; done
  printf '%s\n' "$_line" >> "$MACHINE/calls.log"
}

# sim_fact NAME: prints the fact file, nothing when it is missing.
sim_fact() {
  [ -f "$MACHINE/$1" ] && cat "$MACHINE/$1"
  return 0
}

# sim_has FACT: whether the fact file exists.
sim_has() {
  [ -e "$MACHINE/$1" ]
}

# sim_locked PATH: whether the Finder's locked flag is set on a real path.
sim_locked() {
  command -v getfattr >/dev/null 2>&1 || return 1
  [ "$(getfattr --only-values -n user.quorralis.locked "$1" 2>/dev/null)" = 1 ]
}

# sim_is_root: whether this tool runs as the Mac's root: started with
# administrator rights (QUORRALIS_SIM_PRIVILEGED=1), or the program runs as
# root (the fact running-account).
sim_is_root() {
  [ "${QUORRALIS_SIM_PRIVILEGED:-}" = 1 ] && return 0
  [ "$(sim_fact running-account | head -n 1)" = root ]
}
