# The department's enrollment: the client Holm's files when it is installed,
# and enrollment.txt as the enrollment application leaves it (one line per
# user, CR LF after each) when the computer is enrolled.
# shellcheck shell=bash
velmoria="$root/Library/Application Support/Velmoria"
mkdir -p "$root/Library/Application Support"   # every Mac has it

if [ "$HOLM" = yes ]; then
  mkdir -p "$velmoria/HOLM" "$root/Library/LaunchDaemons"
  cat > "$velmoria/HOLM/HOLM" <<'PROGRAM'
#!/bin/sh
# Stand-in for the Holm enrollment client; only its presence matters here.
exit 0
PROGRAM
  chmod 755 "$velmoria/HOLM/HOLM"
  printf '%s\n' "$HOLM_ID" > "$velmoria/HOLM/HOLM_ID.txt"
  cat > "$root/Library/LaunchDaemons/edu.velmoria.holm.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>edu.velmoria.holm</string>
	<key>ProgramArguments</key>
	<array>
		<string>/Library/Application Support/Velmoria/HOLM/HOLM</string>
		<string>--daemon</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<true/>
</dict>
</plist>
PLIST
fi

if [ "$ENROLLED" = yes ]; then
  mkdir -p "$velmoria"
  netid=${PRIMARY_QZNETID:-$CONSOLE_USER}
  if [ "$HOLM" = yes ]; then holm=True; else holm=False; fi
  if [ "$AGENT" = yes ]; then agent_id=$COMPUTER_ID; else agent_id=""; fi
  printf '%s\r\n' "QZ SEE Set On=$ENROLLED_ON|QZ SEE Logged-In-User=$CONSOLE_USER|QZNetID=$netid|QZ Group=$ENROLLMENT_GROUP|QZ Subgroup=$ENROLLMENT_SUBGROUP|QZ Affiliated=True|QZ Primary User=True|QZ Multi-User=False|QZ Owned=Yes|QZ Velmoria Work=True|QZ High Risk=False|Bigfix Computer ID=$agent_id|Running in VM=False|Shared No Primary User=False|Shared Responsible Employee=|Shared Computer Type=|HOLM=$holm|" \
    > "$velmoria/enrollment.txt"
fi

# The console user's own Application Support folder, where the enrollment
# writer may leave som.txt.
if [ -n "$CONSOLE_USER" ]; then
  mkdir -p "$root/Users/$CONSOLE_USER/Library/Application Support"
fi
