#!/usr/bin/env bash
# Checks the direction of use between the static libraries: each argument is
# TIER:ARCHIVE, and a library may use symbols only of libraries in a lower
# tier, never of one beside it or above it. With --sources DIR, the headers
# are checked the same way: the sources of libvellora_NAME in DIR/NAME/ may
# include only headers of folders of libraries in a lower tier. Prints every
# offence and exits 1 when there is one.
set -euo pipefail
sources=""
if [ "${1:-}" = "--sources" ]; then
  sources="${2:?--sources needs a directory}"
  shift 2
fi
[ $# -ge 2 ] || { echo "usage: $0 [--sources DIR] TIER:ARCHIVE..." >&2; exit 2; }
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
if [ -n "$sources" ]; then
  for user in "${names[@]}"; do
    dir="$sources/${user#libvellora_}"
    [ -d "$dir" ] || continue
    for owner in "${names[@]}"; do
      [ "$user" = "$owner" ] && continue
      [ "$(cat "$work/$owner.tier")" -lt "$(cat "$work/$user.tier")" ] && continue
      while read -r line; do
        echo "$line"
        status=1
      done < <(grep -rnH "^#include \"${owner#libvellora_}/" "$dir" || true)
    done
  done
fi
exit $status
