#!/usr/bin/env bash
# Prints the folder that holds sqlite3.c and sqlite3.h: SQLite's single-file
# form, made from Debian's own source package of sqlite3 (its patches
# applied), for the Windows build, which has no system SQLite to link.
# Linux builds link the system's library from the same source package, so
# both builds run the same SQLite with the same fixes.
#
# Made once per machine and user into the cache beside the Windows tests'
# machine (scripts/cache.sh), under the hash of this file and of
# scripts/debian-source.sh, which fetches the source: a second run only
# prints the folder. Standard output carries that one line and nothing else,
# as cmake/sqlite.cmake reads it; everything else goes to standard error.
#
# Making it needs apt's access to the Debian 12 archive that the host
# installs from, dpkg-source (dpkg-dev), tclsh (tcl), make and a C compiler;
# apt's own configuration and lists stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=cache.sh
. scripts/cache.sh
# shellcheck source=debian-source.sh
. scripts/debian-source.sh

fail() {
  echo "sqlite-amalgamation: $*" >&2
  exit 1
}

# build_single_file: only sqlite3.c and its headers are wanted, which
# sqlite3's own build makes with tclsh from the patched sources; the Tcl
# extension it would also build needs Tcl's headers, which this does not.
# Run from CMake under make, it would otherwise join that make's jobs.
build_single_file() (
  unset MAKEFLAGS MFLAGS MAKELEVEL
  cd "$work/source" && ./configure --disable-tcl CC=cc && make sqlite3.c
)

# make_amalgamation FOLDER: downloads the source package with a private apt
# configuration, unpacks it and has its own build make sqlite3.c, in FOLDER
# (empty, of a temporary name); leaves there only what the build needs.
make_amalgamation() {
  local out=$1 work=$1/work began=$SECONDS tool missing=() f log
  for tool in tclsh:tcl make:make cc:gcc; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool##*:})")
  done
  [ ${#missing[@]} -eq 0 ] ||
    fail "cannot make SQLite for the Windows build: missing ${missing[*]} (scripts/setup.sh installs them)"
  mkdir -p "$work"
  log=$work/log
  echo "sqlite-amalgamation: making SQLite for the Windows build from Debian's sqlite3 source package" >&2
  debian_source sqlite3 "$work" "$log"
  build_single_file >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; fail "sqlite3's own build could not make sqlite3.c"; }
  for f in sqlite3.c sqlite3.h sqlite3ext.h; do
    install -m 0444 "$work/source/$f" "$out/$f"
  done
  sed -n 's/^Version: //p' "$DEBIAN_SOURCE_DSC" >"$out/debian-version"
  rm -rf "$work"
  echo "sqlite-amalgamation: SQLite $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$out/sqlite3.h")" \
       "from Debian's sqlite3 $(cat "$out/debian-version") made in $((SECONDS - began)) s" >&2
}

cached sqlite-amalgamation "$(recipe_hash scripts/sqlite-amalgamation.sh scripts/debian-source.sh)" make_amalgamation >&2 || exit
folder=$(cd "$CACHED" && pwd)
if [ ! -f "$folder/sqlite3.c" ] || [ ! -f "$folder/sqlite3.h" ]; then
  fail "the cached folder $folder lacks sqlite3.c or sqlite3.h; remove it to have it made anew"
fi
echo "$folder"
