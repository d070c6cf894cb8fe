#!/usr/bin/env bash
# Checks the direction of use between the static libraries: each argument is
# TIER:ARCHIVE, and a library may use symbols only of libraries in a lower
# tier, never of one beside it or above it. Prints every offending symbol
# and exits 1 when there is one.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TIER:ARCHIVE..." >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=()
for arg in "$@"; do
  tier="${arg%%:*}" archive="${arg#*:}"
  name="$(basename "$archive" .a)"
  [ -f "$archive" ] || { echo "$0: $archive: no such archive" >&2; exit 2; }
  echo "$tier" >"$work/$name.tier"
  nm -g --defined-only "$archive" 2>/dev/null |
    awk 'NF == 3 && $2 ~ /^[TDBRVW]$/ { print $3 }' | sort -u >"$work/$name.def"
  nm -u "$archive" 2>/dev/null | awk 'NF >= 2 { print $2 }' | sort -u >"$work/$name.use"
  names+=("$name")
done
status=0
for user in "${names[@]}"; do
  for owner in "${names[@]}"; do
    [ "$user" = "$owner" ] && continue
    [ "$(cat "$work/$owner.tier")" -lt "$(cat "$work/$user.tier")" ] && continue
    while read -r sym; do
      echo "$user uses $owner: $(echo "$sym" | c++filt)"
      status=1
    done < <(comm -12 "$work/$user.use" "$work/$owner.def")
  done
done
exit $status
