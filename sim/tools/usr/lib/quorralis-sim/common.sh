# Shared by the stand-in tools. QUORRALIS_ROOT names the simulated Mac.
# shellcheck shell=sh
MACHINE="${QUORRALIS_ROOT:?QUORRALIS_ROOT is not set}/.machine"

# sim_record TOOL ARG...: one line in calls.log, the arguments separated by
# a tab each. A slow Mac: when .machine/delay/TOOL holds a number of seconds,
# the tool takes that long before it answers.
sim_record() {
  _tool=$1
  shift
  _line=$_tool
  for _arg in "$@"; do _line="$_line	$_arg"; done
  printf '%s\n' "$_line" >> "$MACHINE/calls.log"
  if [ -f "$MACHINE/delay/$_tool" ]; then sleep "$(sim_fact "delay/$_tool")"; fi
}

# The stand-ins run tens of times in one run of the program: what they do
# often is done in the shell itself, without starting another process.

# sim_fact NAME: prints the fact file as it is, nothing when it is missing.
sim_fact() {
  [ -f "$MACHINE/$1" ] || return 0
  _fact_line=""
  while IFS= read -r _fact_line; do printf '%s\n' "$_fact_line"; done <"$MACHINE/$1"
  # A last line without its newline.
  [ -z "$_fact_line" ] || printf '%s' "$_fact_line"
  return 0
}

# sim_first_line NAME: the fact file's first line, as "sim_fact NAME | head
# -n 1" would give it.
sim_first_line() {
  [ -f "$MACHINE/$1" ] || return 0
  _fact_line=""
  IFS= read -r _fact_line <"$MACHINE/$1" || [ -n "$_fact_line" ] || return 0
  printf '%s\n' "$_fact_line"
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

# sim_plays_root: whether the caller owns the simulated Mac without being
# root. That owner plays root for the Mac's own files.
sim_plays_root() {
  [ -O "$QUORRALIS_ROOT" ] || return 1
  sim_euid
  [ "$_euid" -ne 0 ]
}

# sim_euid: sets _euid to this process's effective user id.
sim_euid() {
  while read -r _key _real _euid _rest; do
    [ "$_key" = Uid: ] && return 0
  done </proc/self/status
  _euid=$(/usr/bin/id -u)
}

# sim_mac_errors SED-SCRIPT COMMAND...: runs COMMAND in the C locale, its
# output as it is and its errors put into the Mac's words by the sed script;
# the result is the command's status. sed runs only when there are errors.
sim_mac_errors() {
  _errors_script=$1
  shift
  { _errors=$(LC_ALL=C "$@" 2>&1 >&3 3>&-); _errors_status=$?; } 3>&1
  [ -z "$_errors" ] || printf '%s\n' "$_errors" | sed -e "$_errors_script" >&2
  return $_errors_status
}

# sim_inside PATH: whether a real path lies inside the simulated Mac.
sim_inside() {
  case "$1" in /*) _path=$1 ;; *) _path="$PWD/$1" ;; esac
  case "$_path" in "$QUORRALIS_ROOT"/*) return 0 ;; esac
  # The root as the system names it, when QUORRALIS_ROOT goes through a link.
  _top=$(cd "$QUORRALIS_ROOT" && pwd -P)
  case "$_path" in "$_top"/*) return 0 ;; esac
  return 1
}

# A folder of the Mac whose mode would take its owner's search bit keeps
# that bit for an owner who is not root (root would still reach inside); the
# attribute user.quorralis.mode then holds "MAC-MODE REAL-MODE" in octal,
# valid while the real mode is still REAL-MODE.

# sim_mode PATH: the mode the Mac shows for a real path, in octal.
sim_mode() {
  _real=$(/usr/bin/stat -c %a "$1") || return 1
  _recorded=$(getfattr --only-values -n user.quorralis.mode "$1" 2>/dev/null) || _recorded=""
  if [ -n "$_recorded" ] && [ "${_recorded#* }" = "$_real" ]; then
    echo "${_recorded%% *}"
  else
    echo "$_real"
  fi
}

# sim_chmod_items MODE PATH...: the host's chmod on each path, for the Mac's
# owner who is not root.
sim_chmod_items() {
  _mode=$1
  shift
  _status=0
  for _item in "$@"; do
    if [ -d "$_item" ] && [ ! -L "$_item" ]; then
      _mac=$(sim_mode "$_item") && LC_ALL=C /bin/chmod "$_mac" "$_item" || _status=1
      if LC_ALL=C /bin/chmod "$_mode" "$_item"; then
        _mac=$(/usr/bin/stat -c %a "$_item")
        if [ -x "$_item" ]; then
          setfattr -x user.quorralis.mode "$_item" 2>/dev/null || :
        else
          /bin/chmod u+x "$_item"
          setfattr -n user.quorralis.mode -v "$_mac $(/usr/bin/stat -c %a "$_item")" "$_item" 2>/dev/null || :
        fi
      else
        _status=1
      fi
    else
      LC_ALL=C /bin/chmod "$_mode" "$_item" || _status=1
    fi
  done
  return $_status
}

# sim_is_root: whether this tool runs as the Mac's root: started with
# administrator rights (QUORRALIS_SIM_PRIVILEGED=1), or the program runs as
# root (the fact running-account).
sim_is_root() {
  [ "${QUORRALIS_SIM_PRIVILEGED:-}" = 1 ] && return 0
  [ "$(sim_first_line running-account)" = root ]
}
