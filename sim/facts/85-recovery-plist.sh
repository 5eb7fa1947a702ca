# recovery.plist as FileVault's -outputplist leaves it in the escrow folder:
# an XML property list, one element per line, RecoveryKey and SerialNumber
# (the Mac's serial number) among its keys. A test can drop any other text
# in its place.
# shellcheck shell=bash
if [ "$RECOVERY_PLIST" = yes ]; then
  fv="$root/Library/Application Support/Velmoria/FV"
  mkdir -p "$fv"
  if [ "$volume_kind" = corestorage ]; then
    lvg=$LVG_UUID lv=$LV_UUID pv=$PV_UUID
  else
    lvg=$VOLUME_UUID lv=$VOLUME_UUID pv=$VOLUME_UUID
  fi
  cat > "$fv/recovery.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>EnabledDate</key>
	<string>2021-03-02 09:14:27 -0500</string>
	<key>EnabledUser</key>
	<string>$CONSOLE_USER</string>
	<key>HardwareUUID</key>
	<string>$HARDWARE_UUID</string>
	<key>LVGUUID</key>
	<string>$lvg</string>
	<key>LVUUID</key>
	<string>$lv</string>
	<key>PVUUID</key>
	<string>$pv</string>
	<key>RecoveryKey</key>
	<string>$RECOVERY_KEY</string>
	<key>SerialNumber</key>
	<string>$SERIAL_NUMBER</string>
</dict>
</plist>
PLIST
  chmod "$RECOVERY_PLIST_MODE" "$fv/recovery.plist"
fi
