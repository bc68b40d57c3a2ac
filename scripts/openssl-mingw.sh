#!/usr/bin/env bash
# Prints the folder that holds OpenSSL for the Windows build of brennickd
# (include/openssl/*.h, lib/libssl.a, lib/libcrypto.a): built with MinGW-w64
# for 32-bit Windows from Debian's own source package of openssl (its
# patches applied), static, so that brennickd.exe needs no DLL beside it and
# carries the same OpenSSL, with the same fixes, as the Linux build's
# system library.
#
# Made once per machine and user into the cache beside the Windows tests'
# machine (scripts/cache.sh), under the hash of this file and of
# scripts/debian-source.sh, which fetches the source: a second run only
# prints the folder. Standard output carries that one line and nothing else,
# as cmake/openssl-mingw.cmake reads it; everything else goes to standard
# error. The folder's debian-version and openssl-version say what it holds.
#
# Making it needs apt's access to the Debian 12 archive that the host
# installs from, dpkg-source (dpkg-dev), patch, perl, make and the MinGW-w64 i686
# compiler; apt's own configuration and lists stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=cache.sh
. scripts/cache.sh
# shellcheck source=debian-source.sh
. scripts/debian-source.sh

fail() {
  echo "openssl-mingw: $*" >&2
  exit 1
}

# What brennickd uses is TLS 1.2 and 1.3 (ECDHE, AES-GCM, ChaCha20-Poly1305)
# and libcrypto's digests. Left out: what it never loads (engines, provider
# modules, the legacy provider, DSOs), the protocols it does not speak, and
# the reading of openssl.cnf at start, which on Windows would let whoever
# can write that file's folder change the service's TLS.
options=(
  mingw --cross-compile-prefix=i686-w64-mingw32-
  # Fixed and the same on every machine, as the release must be: the
  # prefix and the folder of openssl.cnf and the default certificates
  # (its ssl/) are compiled into libcrypto. A folder that only
  # administrators may write, where the default, /usr/local, would on
  # Windows be C:\usr\local of the current drive, which any user may make.
  "--prefix=C:/Program Files (x86)/OpenSSL"
  no-shared no-tests no-engine no-module no-legacy no-dso no-autoload-config
  no-ssl3 no-dtls no-srp no-comp no-ui-console
)

# build_static FOLDER: configures and builds the libraries alone (no
# programs, no manual), then installs headers and libraries into FOLDER.
# Run from CMake under make, it would otherwise join that make's jobs.
build_static() (
  local out=$1 source=$2 stage=$3 top
  unset MAKEFLAGS MFLAGS MAKELEVEL CC CXX CFLAGS CPPFLAGS LDFLAGS AR RANLIB
  top="$stage/C:/Program Files (x86)/OpenSSL"
  # The build date compiled into libcrypto: the Debian version's, so that
  # a rebuild of one version is the same to the byte. (Called behind ||,
  # where set -e does not hold: each step is chained.)
  cd "$source" &&
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp) &&
    export SOURCE_DATE_EPOCH &&
    ./Configure "${options[@]}" &&
    make -j"$(nproc)" build_libs &&
    make DESTDIR="$stage/" install_dev &&
    mkdir -p "$out/lib" &&
    cp -R "$top/include" "$out/include" &&
    install -m 0444 "$top/lib/libssl.a" "$top/lib/libcrypto.a" "$out/lib/"
)

# make_openssl FOLDER: fetches and unpacks the source package and builds it
# in FOLDER (empty, of a temporary name); leaves there only what the build
# of brennickd needs.
make_openssl() {
  local out=$1 work=$1/work began=$SECONDS tool missing=() log version
  for tool in i686-w64-mingw32-gcc:gcc-mingw-w64-i686 i686-w64-mingw32-ar:binutils-mingw-w64-i686 \
              perl:perl make:make patch:patch dpkg-parsechangelog:dpkg-dev; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool##*:})")
  done
  [ ${#missing[@]} -eq 0 ] ||
    fail "cannot build OpenSSL for the Windows build: missing ${missing[*]} (scripts/setup.sh installs them)"
  mkdir -p "$work"
  log=$work/log
  echo "openssl-mingw: building OpenSSL for the Windows build from Debian's openssl source package" \
       "(minutes, once per machine)" >&2
  debian_source openssl "$work" "$log"
  # Debian's pic.patch makes the 32-bit x86 assembly position-independent
  # the way ELF shared libraries need (calls through the GOT, .hidden),
  # which COFF objects cannot represent; it changes nothing else, so it is
  # taken back here and every other patch of Debian's stays.
  if [ -f "$work/source/debian/patches/pic.patch" ]; then
    patch -d "$work/source" -R -p1 -s --no-backup-if-mismatch \
          <"$work/source/debian/patches/pic.patch" >>"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; fail "Debian's pic.patch does not come off $(basename "$DEBIAN_SOURCE_DSC") cleanly"; }
  fi
  build_static "$out" "$work/source" "$work/stage" >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; fail "OpenSSL's build for MinGW failed"; }
  sed -n 's/^Version: //p' "$DEBIAN_SOURCE_DSC" >"$out/debian-version"
  version=$(sed -n 's/^# *define OPENSSL_FULL_VERSION_STR "\(.*\)"/\1/p' "$out/include/openssl/opensslv.h")
  [ -n "$version" ] || fail "the built headers name no OpenSSL version"
  echo "$version" >"$out/openssl-version"
  rm -rf "$work"
  echo "openssl-mingw: OpenSSL $version from Debian's openssl $(cat "$out/debian-version")" \
       "built in $((SECONDS - began)) s" >&2
}

cached openssl-mingw "$(recipe_hash scripts/openssl-mingw.sh scripts/debian-source.sh)" make_openssl >&2 || exit
folder=$(cd "$CACHED" && pwd)
for f in include/openssl/ssl.h lib/libssl.a lib/libcrypto.a; do
  [ -f "$folder/$f" ] ||
    fail "the cached folder $folder lacks $f; remove it to have it made anew"
done
echo "$folder"
