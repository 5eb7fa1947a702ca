# The running program's surroundings: the account it runs as, its parent
# process, the Process Manager's list of running applications.
# shellcheck shell=bash
echo "$RUNNING_ACCOUNT" > "$root/.machine/running-account"
echo "$PARENT_PID" > "$root/.machine/ppid"
{
  echo "loginwindow.app"
  [ -n "$CONSOLE_USER" ] && echo "Dock.app"
  [ -n "$CONSOLE_USER" ] && echo "Finder.app"
  echo "SystemUIServer.app"
  echo "Quorralis.app"
} > "$root/.machine/running-apps"
: > "$root/.machine/unavailable-functions"
if [ "$RUNNING_ACCOUNT" != root ]; then
  mkdir -p "$root/Users/$RUNNING_ACCOUNT/Desktop"
fi
[ "$HAS_SRM" = yes ] || rm -f "$root/usr/bin/srm"
# The main screen: available height, width, top, left; full height, width,
# top, left; depth (a 16-inch MacBook Pro at its default scaling, menu bar
# at the top).
echo "$SCREEN" > "$root/.machine/screen"
