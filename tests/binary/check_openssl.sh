#!/bin/sh
# check_openssl.sh SCRIPT EXE: SCRIPT (scripts/openssl-mingw.sh) prints its
# folder and nothing else, as CMake reads its standard output whole, and
# the same folder again, silently, from the cache; EXE carries the OpenSSL
# version that folder holds, not an older build's.
set -e
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
bash "$1" >"$scratch/first"
bash "$1" >"$scratch/second" 2>"$scratch/messages"
[ "$(wc -l <"$scratch/first")" -eq 1 ] ||
  { echo "the script printed more than its folder:"; cat "$scratch/first"; exit 1; } >&2
cmp -s "$scratch/first" "$scratch/second" ||
  { echo "a second run named another folder: $(cat "$scratch/second")" >&2; exit 1; }
[ ! -s "$scratch/messages" ] ||
  { echo "a run from the cache was not quiet:"; cat "$scratch/messages"; exit 1; } >&2
folder=$(cat "$scratch/first")
version=$(cat "$folder/openssl-version")
strings "$2" >"$scratch/strings"
grep -q "^OpenSSL $version " "$scratch/strings" ||
  { echo "$2 carries no OpenSSL $version" >&2; exit 1; }
echo "OpenSSL $version from $folder, linked into $2"
