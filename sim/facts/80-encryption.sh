# The boot volume and its encryption, as diskutil and fdesetup print them.
# Each file holds one command's whole output, so a test can drop recorded
# output in its place:
#   startup-volume       the startup volume's name (what the Finder shows)
#   diskutil/cs-list     diskutil cs list
#   diskutil/cs-info     diskutil cs info /
#   diskutil/info        diskutil info /
#   fdesetup/status      fdesetup status
# ENCRYPTION: apfs, none (APFS with FileVault off), corestorage,
# corestorage-converting, corestorage-decrypted.
# shellcheck shell=bash
machine="$root/.machine"
mkdir -p "$machine/diskutil" "$machine/fdesetup"
printf '%s\n' "$STARTUP_VOLUME" > "$machine/startup-volume"

case "$ENCRYPTION" in
  corestorage*) volume_kind=corestorage ;;
  *) volume_kind=apfs ;;
esac

if [ "$volume_kind" = apfs ]; then
  filevault=No
  [ "$ENCRYPTION" = apfs ] && filevault=Yes
  echo "No CoreStorage logical volume groups found" > "$machine/diskutil/cs-list"
  echo "disk1s5 is not a CoreStorage disk" > "$machine/diskutil/cs-info"
  cat > "$machine/diskutil/info" <<INFO
   Device Identifier:         disk1s5
   Device Node:               /dev/disk1s5
   Whole:                     No
   Part of Whole:             disk1

   Volume Name:               $STARTUP_VOLUME
   Mounted:                   Yes
   Mount Point:               /

   Partition Type:            41504653-0000-11AA-AA11-00306543ECAC
   File System Personality:   APFS
   Type (Bundle):             apfs
   Name (User Visible):       APFS
   Owners:                    Enabled

   OS Can Be Installed:       No
   Booter Disk:               disk1s2
   Recovery Disk:             disk1s3
   Media Type:                Generic
   Protocol:                  PCI-Express
   SMART Status:              Verified
   Volume UUID:               $VOLUME_UUID
   Disk / Partition UUID:     $VOLUME_UUID

   Disk Size:                 500.3 GB (500277792768 Bytes) (exactly 977105064 512-Byte-Units)
   Device Block Size:         4096 Bytes

   Container Total Space:     500.3 GB (500277792768 Bytes) (exactly 977105064 512-Byte-Units)
   Container Free Space:      312.6 GB (312612118528 Bytes) (exactly 610570544 512-Byte-Units)
   Allocation Block Size:     4096 Bytes

   Read-Only Media:           No
   Read-Only Volume:          Yes

   Device Location:           Internal
   Removable Media:           Fixed

   Solid State:               Yes
   Hardware AES Support:      Yes

   This disk is an APFS Volume.  APFS Information:
   APFS Container:            disk1
   APFS Physical Store:       disk0s2
   Fusion Drive:              No
   Encrypted:                 $filevault
   FileVault:                 $filevault
   Locked:                    No

INFO
  if [ "$filevault" = Yes ]; then
    echo "FileVault is On." > "$machine/fdesetup/status"
  else
    echo "FileVault is Off." > "$machine/fdesetup/status"
  fi
else
# CoreStorage: one logical volume group holding the boot volume.
case "$ENCRYPTION" in
  corestorage-converting)
    encryption_type="AES-XTS"; conversion="Converting"; direction="forward"
    progress="37%"; extents="Yes"; fully_secure="No"; passphrase="Yes"
    revertible="Yes (unlock and decryption required)"
    status="FileVault is On.
Encryption in progress: Percent completed = 37.42" ;;
  corestorage-decrypted)
    encryption_type="None"; conversion="Complete"; direction="-none-"
    progress="-none-"; extents="No"; fully_secure="No"; passphrase="No"
    revertible="Yes (no decryption required)"
    status="FileVault is Off." ;;
  *)
    encryption_type="AES-XTS"; conversion="Complete"; direction="-none-"
    progress="-none-"; extents="Yes"; fully_secure="Yes"; passphrase="Yes"
    revertible="Yes (unlock and decryption required)"
    status="FileVault is On." ;;
esac
printf '%s\n' "$status" > "$machine/fdesetup/status"

cat > "$machine/diskutil/cs-list" <<LIST
CoreStorage logical volume groups (1 found)
|
+-- Logical Volume Group $LVG_UUID
    =========================================================
    Name:         $STARTUP_VOLUME
    Status:       Online
    Size:         499418034176 B (499.4 GB)
    Free Space:   18907136 B (18.9 MB)
    |
    +-< Physical Volume $PV_UUID
    |   ----------------------------------------------------
    |   Index:    0
    |   Disk:     disk0s2
    |   Status:   Online
    |   Size:     499418034176 B (499.4 GB)
    |
    +-> Logical Volume Family $LVF_UUID
        ----------------------------------------------------------
        Encryption Status:       Unlocked
        Encryption Type:         $encryption_type
        Conversion Status:       $conversion
        Conversion Direction:    $direction
        Has Encrypted Extents:   $extents
        Fully Secure:            $fully_secure
        Passphrase Required:     $passphrase
        |
        +-> Logical Volume $LV_UUID
            ---------------------------------------------------
            Disk:                  disk1
            Status:                Online
            Size (Total):          499059425280 B (499.1 GB)
            Conversion Progress:   $progress
            Revertible:            $revertible
            LV Name:               $STARTUP_VOLUME
            Volume Name:           $STARTUP_VOLUME
            Content Hint:          Apple_HFS
LIST

cat > "$machine/diskutil/cs-info" <<CSINFO
Core Storage Properties:
   Role:                          Logical Volume (LV)
   UUID:                          $LV_UUID
   Parent LVF UUID:               $LVF_UUID
   Parent LVG UUID:               $LVG_UUID
   Content Hint:                  Apple_HFS
   Conversion Status:             $conversion
   Conversion Progress:           $progress
   Revertible:                    $revertible
   Size:                          499059425280 B (499.1 GB)
   LV Name:                       $STARTUP_VOLUME
   Volume Name:                   $STARTUP_VOLUME

CSINFO

cat > "$machine/diskutil/info" <<INFO
   Device Identifier:        disk1
   Device Node:              /dev/disk1
   Part of Whole:            disk1
   Device / Media Name:      $STARTUP_VOLUME

   Volume Name:              $STARTUP_VOLUME
   Escaped with Unicode:     Macintosh%FF%FE%20%00HD

   Mounted:                  Yes
   Mount Point:              /

   File System Personality:  Journaled HFS+
   Type (Bundle):            hfs
   Name (User Visible):      Mac OS Extended (Journaled)
   Journal:                  Journal size 40960 KB at offset 0x74706000
   Owners:                   Enabled

   Content (IOContent):      Apple_HFS
   OS Can Be Installed:      Yes
   Media Type:               Generic
   Protocol:                 SATA
   SMART Status:             Not Supported
   Volume UUID:              $VOLUME_UUID

   Total Size:               499.1 GB (499059425280 Bytes) (exactly 974725440 512-Byte-Blocks)
   Volume Free Space:        215.7 GB (215718727680 Bytes) (exactly 421325640 512-Byte-Blocks)
   Device Block Size:        512 Bytes

   Read-Only Media:          No
   Read-Only Volume:         No
   Ejectable:                No

   Whole:                    Yes
   Internal:                 Yes
   Solid State:              Yes
   OS 9 Drivers:             No
   Low Level Format:         Not supported

   This disk is a Core Storage Logical Volume (LV).  Core Storage Information:
   LV UUID:                  $LV_UUID
   LVF UUID:                 $LVF_UUID
   LVG UUID:                 $LVG_UUID
   PV UUID (disk):           $PV_UUID (disk0s2)
   Fusion Drive:             No
   Encrypted:                $extents

INFO
fi
