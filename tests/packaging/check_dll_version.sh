#!/bin/sh
# `objdump -p stereq.dll` must show the six exports by name and a version
# resource (resource type 16) whose strings carry the project's version and
# description.
#   check_dll_version.sh stereq.dll VERSION DESCRIPTION
set -eu
dll=$1 version=$2 description=$3
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*\[/ {print $NF; next} on {on=0}' | sort | tr '\n' ' ')
[ "$exports" = "Deallocate GetParam InitEffect Process ReinitEffect SetParam " ] || { echo "exports: $exports"; exit 1; }
# The resource directory's type table lists RT_VERSION (16) as 0x000010.
printf '%s\n' "$dump" | sed -n '/The .rsrc Resource Directory section/,/Resources start/p' >rsrc.txt
grep -q 'Type Table' rsrc.txt && awk '/Type Table/ {getline; print}' rsrc.txt | grep -q 'Entry: ID: 0x000010' \
  || { echo "no version resource in:"; cat rsrc.txt; exit 1; }
rm -f rsrc.txt
# Version strings are UTF-16 in the resource: key, then value.
strings=$("${objdump%objdump}strings" -el "$dll")
expect() {
  printf '%s\n' "$strings" | awk -v k="$1" -v v="$2" 'prev == k && $0 == v {found=1} {prev=$0} END {exit !found}' \
    || { echo "version resource lacks $1 = $2"; exit 1; }
}
expect FileVersion "$version"
expect ProductVersion "$version"
expect ProductName stereq
expect FileDescription "$description"
expect OriginalFilename stereq.dll
echo "exports: $exports"
echo "version resource: FileVersion $version, ProductName stereq, FileDescription $description"
