# The management agent: its bundle with the control script, and its
# preference file (binary or XML, as the profile says).
# shellcheck shell=bash
if [ "$AGENT" = yes ]; then
  if [ "$AGENT_LOCATION" = startupitems ]; then
    bundle="$root/Library/StartupItems/BESAgent/BESAgent.app"
  else
    bundle="$root/Library/BESAgent/BESAgent.app"
  fi
  mkdir -p "$bundle/Contents/MacOS"
  cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>BESAgent</string>
	<key>CFBundleIdentifier</key>
	<string>com.bigfix.BESAgent</string>
	<key>CFBundleName</key>
	<string>BESAgent</string>
	<key>CFBundleShortVersionString</key>
	<string>$AGENT_VERSION</string>
	<key>CFBundleVersion</key>
	<string>$AGENT_VERSION</string>
</dict>
</plist>
PLIST
  cp "$here/agent/BESAgentControlPanel.sh" "$bundle/Contents/MacOS/BESAgentControlPanel.sh"
  chmod 755 "$bundle/Contents/MacOS/BESAgentControlPanel.sh"
  echo running > "$root/.machine/agent-state"

  prefs="$root/Library/Preferences/com.bigfix.BESAgent.plist"
  cat > "$prefs" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Brand</key>
	<string>BigFix</string>
	<key>ComputerId</key>
	<dict>
		<key>Value</key>
		<string>$COMPUTER_ID</string>
	</dict>
	<key>Settings</key>
	<dict>
		<key>Administrators</key>
		<dict/>
		<key>Client</key>
		<dict>
			<key>_BESClient_Resource_StartupNormalSpeed</key>
			<dict>
				<key>Date</key>
				<date>2019-03-04T15:20:11Z</date>
				<key>Value</key>
				<string>1</string>
			</dict>
		</dict>
		<key>CustomSites</key>
		<dict/>
	</dict>
</dict>
</plist>
PLIST
  if [ "$AGENT_PREFS_FORMAT" = binary ]; then
    plistutil -i "$prefs" -o "$prefs.bin" -f bin && mv "$prefs.bin" "$prefs"
  fi
fi
