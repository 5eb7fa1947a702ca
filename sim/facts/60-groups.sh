# What the management agent's group tools meet on the Mac: the system
# version file, the startup volume (and /Volumes/<name> leading back to
# "/"), the host's UUID for by-host preferences, the mounted file systems,
# the local accounts as dscl lists them, the login name and the process
# list that top shows.
# shellcheck shell=bash
STARTUP_VOLUME="${STARTUP_VOLUME:-Macintosh HD}"

corefolder="$root/System/Library/CoreServices"
mkdir -p "$corefolder"
if [ ! -e "$corefolder/SystemVersion.plist" ]; then
  cat > "$corefolder/SystemVersion.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>ProductBuildVersion</key>
	<string>$BUILD_VERSION</string>
	<key>ProductCopyright</key>
	<string>1983-2020 Apple Inc.</string>
	<key>ProductName</key>
	<string>$PRODUCT_NAME</string>
	<key>ProductUserVisibleVersion</key>
	<string>$PRODUCT_VERSION</string>
	<key>ProductVersion</key>
	<string>$PRODUCT_VERSION</string>
</dict>
</plist>
PLIST
fi

[ -e "$root/.machine/startup-volume" ] || echo "$STARTUP_VOLUME" > "$root/.machine/startup-volume"
mkdir -p "$root/Volumes"
[ -e "$root/Volumes/$STARTUP_VOLUME" ] || ln -s .. "$root/Volumes/$STARTUP_VOLUME"
[ -e "$root/.machine/host-uuid" ] || echo "$HARDWARE_UUID" > "$root/.machine/host-uuid"
[ -e "$root/.machine/mounts" ] || printf '/\n/dev\n/net\n/home\n' > "$root/.machine/mounts"

# dscl . -list /Users UniqueID: every local account, names in order, the
# ID in the column after the padded name.
mkdir -p "$root/.machine/dscl"
if [ ! -e "$root/.machine/dscl/users" ]; then
  {
    printf '%s %s\n' _amavisd 83 _appleevents 55 _appstore 33 _ard 67 _atsserver 97 \
      _calendar 93 _coreaudiod 202 _mbsetupuser 248 _spotlight 89 _windowserver 88 \
      daemon 1 nobody -2 root 0
    [ -n "$CONSOLE_USER" ] && printf '%s %s\n' "$CONSOLE_USER" "$CONSOLE_UID"
    for user in $OTHER_USERS; do
      [ "$user" = "$CONSOLE_USER" ] || printf '%s %s\n' "$user" 502
    done
  } | LC_ALL=C sort | awk '{ printf "%-25s%s\n", $1, $2 }' > "$root/.machine/dscl/users"
fi

# logname: the name of the account logged in at the console.
[ -e "$root/.machine/login-name" ] || echo "${CONSOLE_USER:-$RUNNING_ACCOUNT}" > "$root/.machine/login-name"
