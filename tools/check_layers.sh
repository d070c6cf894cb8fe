#!/usr/bin/env bash
# Checks the direction of use between the static libraries. Each argument
# is ARCHIVE or ARCHIVE:USES, USES a comma list of the libraries (by folder
# name: platform, storage, ...) that this one may use directly; what those
# may use, it may use too. A library may use symbols only of the libraries
# it may use, never of one beside it or above it. With --sources DIR, the
# headers are checked the same way: the sources of libvellora_NAME in
# DIR/NAME/ and its subfolders (a program's main.cpp aside, which belongs to
# no library) may include only headers of its own folder and of the folders
# of the libraries it may use. Prints every offence and exits 1 when there
# is one.
set -euo pipefail
sources=""
if [ "${1:-}" = "--sources" ]; then
  sources="${2:?--sources needs a directory}"
  shift 2
fi
[ $# -ge 2 ] || { echo "usage: $0 [--sources DIR] ARCHIVE[:USES]..." >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=()
for arg in "$@"; do
  archive="${arg%%:*}" uses=""
  [ "$archive" != "$arg" ] && uses="${arg#*:}"
  name="$(basename "$archive" .a)"
  name="${name#libvellora_}"
  [ -f "$archive" ] || { echo "$0: $archive: no such archive" >&2; exit 2; }
  tr ',' '\n' <<<"$uses" | sed '/^$/d' >"$work/$name.direct"
  nm -g --defined-only "$archive" 2>/dev/null |
    awk 'NF == 3 && $2 ~ /^[TDBRVW]$/ { print $3 }' | sort -u >"$work/$name.def"
  nm -u "$archive" 2>/dev/null | awk 'NF >= 2 { print $2 }' | sort -u >"$work/$name.use"
  names+=("$name")
done
for name in "${names[@]}"; do
  while read -r used; do
    [ -f "$work/$used.def" ] || { echo "$0: $name may use $used, which is not given" >&2; exit 2; }
  done <"$work/$name.direct"
done
# What each library may use, directly or through another.
allowed() {
  local seen=" $1 " queue=("$1") next
  while [ ${#queue[@]} -gt 0 ]; do
    next="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r used; do
      case "$seen" in *" $used "*) continue ;; esac
      seen="$seen$used "
      queue+=("$used")
      echo "$used"
    done <"$work/$next.direct"
  done
}
for name in "${names[@]}"; do allowed "$name" | sort -u >"$work/$name.allowed"; done
status=0
for user in "${names[@]}"; do
  for owner in "${names[@]}"; do
    [ "$user" = "$owner" ] && continue
    grep -qx "$owner" "$work/$user.allowed" && continue
    while read -r sym; do
      echo "$user uses $owner: $(echo "$sym" | c++filt)"
      status=1
    done < <(comm -12 "$work/$user.use" "$work/$owner.def")
    if [ -n "$sources" ] && [ -d "$sources/$user" ]; then
      while read -r line; do
        echo "$line"
        status=1
      done < <(grep -rnH --include='*.h' --include='*.cpp' --exclude=main.cpp \
        "^#include \"$owner/" "$sources/$user" || true)
    fi
  done
done
exit $status
