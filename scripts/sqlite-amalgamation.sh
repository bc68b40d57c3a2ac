#!/usr/bin/env bash
# Prints the folder that holds sqlite3.c and sqlite3.h: SQLite's single-file
# form, made from Debian's own source package of sqlite3 (its patches
# applied), for the Windows build, which has no system SQLite to link.
# Linux builds link the system's library from the same source package, so
# both builds run the same SQLite with the same fixes.
#
# Made once per machine and user into the cache beside the Windows tests'
# machine (scripts/cache.sh), under the hash of this file: a second run only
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

fail() {
  echo "sqlite-amalgamation: $*" >&2
  exit 1
}

# trust_of ENTRY: the Signed-By and Trusted fields, as deb822 lines, of the
# host's sources entry ENTRY (FILE:N as apt names it: the Nth stanza of a
# .sources file, line N of a one-line list), so that an archive the host
# trusts through a keyring of its own, or a local one it trusts as it is,
# is trusted here the same way.
trust_of() {
  local file=${1%:*} n=${1##*:}
  [ -r "$file" ] || return 0
  case $file in
    *.sources)
      # Stanzas of comments alone are no entries to apt, nor here.
      awk -v n="$n" 'BEGIN { RS = "" }
        { body = ""; k = split($0, line, "\n")
          for (i = 1; i <= k; i++) if (line[i] !~ /^#/) body = body line[i] "\n"
          if (body != "" && ++count == n) { printf "%s", body; exit } }' "$file" |
        awk 'tolower($0) ~ /^(signed-by|trusted):/ { on = 1; print; next }
             on && /^[ \t]/ { print; next }
             { on = 0 }' ;;
    *)
      sed -n "${n}p" "$file" | sed -n 's/^[^[#]*\[\([^]]*\)\].*/\1/p' | tr -s ' \t' '\n' |
        sed -n 's/^signed-by=/Signed-By: /p; s/^trusted=/Trusted: /p' ;;
  esac
}

# download PACKAGE: apt's source files of PACKAGE into the work folder's
# download/, through the private configuration.
download() (
  cd "$work/download" && apt-get "${private[@]}" -q -o APT::Get::Only-Source=true source --download-only "$1"
)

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
  local out=$1 work=$1/work began=$SECONDS tool package missing=() archives mirror site suite entry dsc f log
  for tool in apt-get:apt dpkg-source:dpkg-dev tclsh:tcl make:make cc:gcc xz:xz-utils; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool##*:})")
  done
  [ ${#missing[@]} -eq 0 ] ||
    fail "cannot make SQLite for the Windows build: missing ${missing[*]} (scripts/setup.sh installs them)"

  # The host's own archive for Debian 12 and its security suite, read from
  # apt's sources as apt reads them (one-line and deb822 alike); without
  # release information, so that a machine whose lists were never fetched
  # answers too.
  archives=$(apt-get --no-release-info indextargets \
               --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' 2>/dev/null |
    awk '$1 == "deb" && ($3 == "bookworm" || $3 == "bookworm-security") && $4 == "main" && !seen[$3]++ {print $2, $3, $5}')
  mirror=$(awk '$2 == "bookworm" {print $1}' <<<"$archives")
  [ -n "$mirror" ] ||
    fail "apt's sources name no Debian 12 (bookworm) main archive to take sqlite3's source package from"

  local apt=$work/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
  while read -r site suite entry; do
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$site" "$suite"
    trust_of "$entry"
    echo
  done <<<"$archives" >"$apt/sources.list.d/brennick-sqlite.sources"
  # The host's apt settings (proxy, trusted keys) hold; its sources, lists
  # and caches are left alone. Downloads run as the caller: apt's sandbox
  # user cannot write into this folder.
  local private=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o "APT::Sandbox::User=$(id -un)")
  echo "sqlite-amalgamation: making SQLite for the Windows build from Debian's sqlite3 source package" >&2
  log=$work/log
  # A mirror halfway through a sync may fail the security index; the main
  # suite's alone still serves a version.
  if ! apt-get "${private[@]}" -qq update >>"$log" 2>&1; then
    grep -E '^(E|W):' "$log" >&2 || true
    echo "sqlite-amalgamation: an index failed to update; going on with those fetched" >&2
  fi
  # The newest version the indexes name, else (its files not on the mirror
  # yet) the one the main suite serves. apt has checked each file against
  # the signed index, which is why dpkg-source's own check of the .dsc's
  # signature (Debian's developers' keys, seldom installed) may say it
  # cannot verify.
  for package in sqlite3 sqlite3/bookworm; do
    rm -rf "${work:?}/download"/*
    download "$package" >>"$log" 2>&1 && break
    if [ "$package" = sqlite3/bookworm ]; then
      tail -n 20 "$log" >&2
      fail "apt could not download sqlite3's source package from $mirror"
    fi
    echo "sqlite-amalgamation: the newest sqlite3 source could not be downloaded; taking the main suite's" >&2
  done
  dsc=$(find "$work/download" -maxdepth 1 -name 'sqlite3_*.dsc')
  if [ -z "$dsc" ] || [ "$(echo "$dsc" | wc -l)" -ne 1 ]; then
    fail "apt's download holds no single sqlite3 .dsc: ${dsc:-none}"
  fi
  dpkg-source -x "$dsc" "$work/source" >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "dpkg-source could not unpack $(basename "$dsc")"; }
  build_single_file >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; fail "sqlite3's own build could not make sqlite3.c"; }
  for f in sqlite3.c sqlite3.h sqlite3ext.h; do
    install -m 0444 "$work/source/$f" "$out/$f"
  done
  sed -n 's/^Version: //p' "$dsc" >"$out/debian-version"
  rm -rf "$work"
  echo "sqlite-amalgamation: SQLite $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$out/sqlite3.h")" \
       "from Debian's sqlite3 $(cat "$out/debian-version") made in $((SECONDS - began)) s" >&2
}

cached sqlite-amalgamation "$(recipe_hash scripts/sqlite-amalgamation.sh)" make_amalgamation >&2 || exit
folder=$(cd "$CACHED" && pwd)
if [ ! -f "$folder/sqlite3.c" ] || [ ! -f "$folder/sqlite3.h" ]; then
  fail "the cached folder $folder lacks sqlite3.c or sqlite3.h; remove it to have it made anew"
fi
echo "$folder"
