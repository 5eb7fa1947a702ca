# The local accounts' passwords, as the key change of fdesetup checks them:
#   accounts/<name>   "sha256:" and the SHA-256 of the account's password
# Only the hash is kept; a test changes an account's password by writing a
# new hash, or removes the file to make the account unknown. Every local
# account but root has ACCOUNT_PASSWORD unless the profile sets its own.
# The accounts are those 30-accounts.sh made (account_names).
# shellcheck shell=bash
machine="$root/.machine"
: "${ACCOUNT_PASSWORD:=Velmoria-FV2-secret}"
mkdir -p "$machine/accounts"
for name in $account_names; do
  [ "$name" != root ] || continue
  hash=$(printf '%s' "$ACCOUNT_PASSWORD" | sha256sum | cut -d' ' -f1)
  printf 'sha256:%s\n' "$hash" > "$machine/accounts/$name"
done
