# Accounts, logins and processes, as dscl, id, users and ps print them. Each
# file holds one command's whole output, so a test can drop recorded output
# in its place:
#   dscl/groups/<name>   dscl . -read /groups/<name>
#   dscl/users           dscl . -list /Users UniqueID
#   id/<name>, id/<uid>  id <name>, id <uid> (plain "id": the running account)
#   users                users
#   ps                   ps -A
# shellcheck shell=bash
machine="$root/.machine"
mkdir -p "$machine/dscl/groups" "$machine/id"

# Local accounts: root, the console user, the running account and the other
# logged-in users; new names get IDs from 502 on.
account_names="root"
account_uids="0"
next_uid=502
add_account() {  # NAME [UID]
  case " $account_names " in *" $1 "*) return 0 ;; esac
  local uid=${2:-}
  [ "$1" != _mbsetupuser ] || uid=248
  if [ -z "$uid" ]; then uid=$next_uid; next_uid=$((next_uid + 1)); fi
  account_names="$account_names $1"
  account_uids="$account_uids $uid"
}
uid_of() {  # NAME
  local names uids i
  read -ra names <<<"$account_names"
  read -ra uids <<<"$account_uids"
  for i in "${!names[@]}"; do
    [ "${names[$i]}" = "$1" ] && { echo "${uids[$i]}"; return 0; }
  done
}
[ -z "$CONSOLE_USER" ] || add_account "$CONSOLE_USER" "$CONSOLE_UID"
add_account "$RUNNING_ACCOUNT"
for other in $OTHER_USERS; do add_account "$other"; done

is_admin() {
  case " $ADMIN_MEMBERS " in *" $1 "*) return 0 ;; esac
  return 1
}
# A stable GeneratedUID per account, as Directory Services gives each one.
guid_of() {
  if [ "$1" = root ]; then echo "FFFFEEEE-DDDD-CCCC-BBBB-AAAA00000000"
  else printf '7E1C2B9A-4D3F-4F6B-A0E1-%012X\n' "$(uid_of "$1")"; fi
}

# id <account>
for name in $account_names; do
  uid=$(uid_of "$name")
  if [ "$name" = root ]; then
    line="uid=0(root) gid=0(wheel) groups=0(wheel),1(daemon),2(kmem),3(sys),4(tty),5(operator),8(procview),9(procmod),12(everyone),20(staff),29(certusers),61(localaccounts)"
    is_admin root && line="$line,80(admin)"
    line="$line,33(_appstore),98(_lpadmin),100(_lpoperator),204(_developer),250(_analyticsusers),395(com.apple.access_ftp),398(com.apple.access_screensharing),399(com.apple.access_ssh)"
  else
    line="uid=$uid($name) gid=20(staff) groups=20(staff),12(everyone),61(localaccounts)"
    if is_admin "$name"; then
      line="$line,79(_appserverusr),80(admin),81(_appserveradm),98(_lpadmin)"
    fi
    line="$line,701(com.apple.sharepoint.group.1),33(_appstore),100(_lpoperator)"
    if is_admin "$name"; then
      line="$line,204(_developer),250(_analyticsusers),395(com.apple.access_ftp),398(com.apple.access_screensharing),399(com.apple.access_ssh)"
    fi
  fi
  printf '%s\n' "$line" > "$machine/id/$name"
  printf '%s\n' "$line" > "$machine/id/$uid"
done

# dscl . -read /groups/admin
{
  echo "AppleMetaNodeLocation: /Local/Default"
  echo "GeneratedUID: ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000050"
  members=""
  for name in $ADMIN_MEMBERS; do members="$members $(guid_of "$name")"; done
  [ -z "$members" ] || echo "GroupMembers:$members"
  [ -z "$ADMIN_MEMBERS" ] || echo "GroupMembership: $ADMIN_MEMBERS"
  echo "Password: *"
  echo "PrimaryGroupID: 80"
  echo "RealName: Administrators"
  echo "RecordName: admin BUILTIN\\Administrators"
  echo "RecordType: dsRecTypeStandard:Groups"
  echo "SMBSID: S-1-5-32-544"
} > "$machine/dscl/groups/admin"
{
  echo "AppleMetaNodeLocation: /Local/Default"
  echo "GeneratedUID: ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000000"
  echo "GroupMembership: root"
  echo "Password: *"
  echo "PrimaryGroupID: 0"
  echo "RealName:"
  echo " System Group"
  echo "RecordName: wheel BUILTIN\\Administrators"
  echo "RecordType: dsRecTypeStandard:Groups"
  echo "SMBSID: S-1-5-21-0"
} > "$machine/dscl/groups/wheel"

# dscl . -list /Users UniqueID: the system's service accounts and ours, by
# name.
{
  printf '%s %s\n' _amavisd 83 _analyticsd 263 _appleevents 55 _applepay 260 \
    _appowner 87 _appserver 79 _ard 67 _coreaudiod 202 _ctkd 259 _locationd 205 \
    _mbsetupuser 248 _spotlight 89 _windowserver 88 daemon 1 nobody -2
  for name in $account_names; do printf '%s %s\n' "$name" "$(uid_of "$name")"; done
} | LC_ALL=C sort -u -k1,1 | while read -r name uid; do
  printf '%-24s %s\n' "$name" "$uid"
done > "$machine/dscl/users"

# users: one name per login session, sorted; nothing when nobody is logged in.
logins=$(for name in $CONSOLE_USER $OTHER_USERS; do echo "$name"; done | LC_ALL=C sort | paste -sd' ')
if [ -n "$logins" ]; then
  printf '%s\n' "$logins" > "$machine/users"
else
  : > "$machine/users"
fi

# ps -A: the system's daemons, the console session's applications, the
# parent process and Quorralis itself, by process ID.
{
  printf '%s\t%s\t%s\t%s\n' \
    1 '??' 2:14.52 /sbin/launchd \
    70 '??' 0:03.11 /usr/sbin/syslogd \
    71 '??' 0:07.90 '/usr/libexec/UserEventAgent (System)' \
    75 '??' 0:12.47 /usr/libexec/kextd \
    76 '??' 0:21.66 /System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/FSEvents.framework/Versions/A/Support/fseventsd \
    82 '??' 0:04.20 /usr/libexec/logd \
    98 '??' 0:00.85 /usr/libexec/opendirectoryd \
    114 '??' 0:02.33 '/System/Library/CoreServices/loginwindow.app/Contents/MacOS/loginwindow console' \
    812 '??' 0:00.42 /Applications/Quorralis.app/Contents/MacOS/Quorralis
  if [ -n "$CONSOLE_USER" ]; then
    printf '%s\t%s\t%s\t%s\n' \
      402 '??' 0:01.18 /System/Library/CoreServices/Dock.app/Contents/MacOS/Dock \
      405 '??' 0:03.72 /System/Library/CoreServices/Finder.app/Contents/MacOS/Finder \
      409 '??' 0:00.71 /System/Library/CoreServices/SystemUIServer.app/Contents/MacOS/SystemUIServer \
      618 ttys000 0:00.04 'login -pf '"$CONSOLE_USER" \
      619 ttys000 0:00.03 -bash
  fi
} | awk -F'\t' -v ppid="$PARENT_PID" '$1 != ppid' > "$machine/ps.tmp"
printf '%s\t%s\t%s\t%s\n' "$PARENT_PID" '??' 2:14.52 "$PARENT_COMMAND" >> "$machine/ps.tmp"
{
  printf '%5s %-8s %9s %s\n' PID TTY TIME CMD
  LC_ALL=C sort -n -t"$(printf '\t')" -k1,1 "$machine/ps.tmp" | while IFS="$(printf '\t')" read -r pid tty time cmd; do
    printf '%5s %-8s %9s %s\n' "$pid" "$tty" "$time" "$cmd"
  done
} > "$machine/ps"
rm -f "$machine/ps.tmp"
