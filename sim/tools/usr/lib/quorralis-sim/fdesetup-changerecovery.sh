# "fdesetup changerecovery -personal -inputplist": sourced by the fdesetup
# stand-in, which calls sim_fdesetup_changerecovery with the arguments after
# the verb. The input plist (Username, Password) comes on standard input and
# is checked against .machine/accounts/<name> (a password hash); a new
# personal recovery key is printed as the real tool prints it and kept in
# .machine/fdesetup/personal-recovery-key.
#
# Facts a test may set:
#   fdesetup/changerecovery-output   printed instead of doing anything
#   fdesetup/next-recovery-key       the key to generate, else a random one
#   fdesetup/status                  "FileVault is Off." refuses the change
# shellcheck shell=sh

# The <string> value that follows <key>NAME</key> in a plist, entities
# decoded; nothing when the key is missing.
sim_plist_string() {
  printf '%s' "$2" | tr '\r\n' '  ' | awk -v want="$1" '
    BEGIN { RS = "<"; key = ""; found = 0 }
    /^key>/ { key = substr($0, 5); next }
    /^string\/>/ { if (key == want && !found) { found = 1; value = "" } ; key = ""; next }
    /^string>/ { if (key == want && !found) { found = 1; value = substr($0, 8) } ; key = ""; next }
    END {
      if (!found) exit 1
      gsub(/&lt;/, "<", value); gsub(/&gt;/, ">", value); gsub(/&amp;/, "\\&", value)
      printf "%s", value
    }'
}

sim_fdesetup_changerecovery() {
  _personal=no
  _inputplist=no
  for _arg in "$@"; do
    case "$_arg" in
      -personal) _personal=yes ;;
      -inputplist) _inputplist=yes ;;
      *) echo "Error: Unknown option '$_arg'."; return 12 ;;
    esac
  done
  if [ "$_personal" != yes ]; then
    echo "Error: Please specify -personal or -institutional."
    return 12
  fi
  if sim_has fdesetup/changerecovery-output; then
    sim_fact fdesetup/changerecovery-output
    return 0
  fi
  if [ "$(sim_fact fdesetup/status)" = "FileVault is Off." ]; then
    echo "Error: FileVault is Off."
    return 1
  fi
  if [ "$_inputplist" != yes ]; then
    echo "Error: Unable to read the user name and password without a terminal."
    return 15
  fi

  _plist=$(cat)
  if ! _user=$(sim_plist_string Username "$_plist") || ! _password=$(sim_plist_string Password "$_plist"); then
    echo "Error: Unable to get the user name and password from the input plist."
    return 15
  fi
  # printf is a shell builtin: the password never reaches an argv.
  _hash="sha256:$(printf '%s' "$_password" | sha256sum | cut -d' ' -f1)"
  _password=
  case "$_user" in
    ''|*/*|.*) _known=no ;;
    *) if sim_has "accounts/$_user"; then _known=yes; else _known=no; fi ;;
  esac
  if [ "$_known" != yes ] || [ "$(sim_fact "accounts/$_user")" != "$_hash" ]; then
    echo "Error: User authentication failed."
    return 11
  fi

  if sim_has fdesetup/next-recovery-key; then
    _key=$(sim_fact fdesetup/next-recovery-key)
  else
    _key=$(LC_ALL=C tr -dc 'A-Z0-9' < /dev/urandom | head -c 24 | sed 's/..../&-/g; s/-$//')
  fi
  mkdir -p "$MACHINE/fdesetup"
  printf '%s\n' "$_key" > "$MACHINE/fdesetup/personal-recovery-key"
  echo "New personal recovery key = '$_key'"
  return 0
}
