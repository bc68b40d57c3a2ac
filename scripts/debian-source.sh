# shellcheck shell=bash
# Sourced: Debian 12's own source package of something the Windows build
# compiles itself (sqlite3, openssl), fetched from the archive that the host
# installs from, so that the Windows build carries the same code and fixes
# as the Linux build's system library. apt's own configuration and lists
# stay as they are: a private configuration names the same archives as
# deb-src. The caller defines fail MESSAGE.
#
# Needs apt-get (apt), dpkg-source (dpkg-dev) and xz (xz-utils).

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

# debian_source PACKAGE WORK LOG: downloads PACKAGE's source package into
# WORK/download with a private apt configuration in WORK/apt and unpacks it,
# Debian's patches applied, into WORK/source; sets DEBIAN_SOURCE_DSC to its
# .dsc. apt's and dpkg-source's chatter goes to LOG.
debian_source() {
  local package=$1 work=$2 log=$3 tool missing=() archives mirror site suite entry try dsc
  for tool in apt-get:apt dpkg-source:dpkg-dev xz:xz-utils; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool##*:})")
  done
  [ ${#missing[@]} -eq 0 ] ||
    fail "cannot fetch $package's source package: missing ${missing[*]} (scripts/setup.sh installs them)"

  # The host's own archive for Debian 12 and its security suite, read from
  # apt's sources as apt reads them (one-line and deb822 alike); without
  # release information, so that a machine whose lists were never fetched
  # answers too.
  archives=$(apt-get --no-release-info indextargets \
               --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' 2>/dev/null |
    awk '$1 == "deb" && ($3 == "bookworm" || $3 == "bookworm-security") && $4 == "main" && !seen[$3]++ {print $2, $3, $5}')
  mirror=$(awk '$2 == "bookworm" {print $1}' <<<"$archives")
  [ -n "$mirror" ] ||
    fail "apt's sources name no Debian 12 (bookworm) main archive to take $package's source package from"

  local apt=$work/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
  while read -r site suite entry; do
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$site" "$suite"
    trust_of "$entry"
    echo
  done <<<"$archives" >"$apt/sources.list.d/brennick-source.sources"
  # The host's apt settings (proxy, trusted keys) hold; its sources, lists
  # and caches are left alone. Downloads run as the caller: apt's sandbox
  # user cannot write into this folder.
  local private=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o "APT::Sandbox::User=$(id -un)")
  # A mirror halfway through a sync may fail the security index; the main
  # suite's alone still serves a version.
  if ! apt-get "${private[@]}" -qq update >>"$log" 2>&1; then
    grep -E '^(E|W):' "$log" >&2 || true
    echo "$package: an index failed to update; going on with those fetched" >&2
  fi
  # The newest version the indexes name, else (its files not on the mirror
  # yet) the one the main suite serves. apt has checked each file against
  # the signed index, which is why dpkg-source's own check of the .dsc's
  # signature (Debian's developers' keys, seldom installed) may say it
  # cannot verify.
  for try in "$package" "$package/bookworm"; do
    rm -rf "${work:?}/download"/*
    (cd "$work/download" &&
       apt-get "${private[@]}" -q -o APT::Get::Only-Source=true source --download-only "$try") >>"$log" 2>&1 && break
    if [ "$try" = "$package/bookworm" ]; then
      tail -n 20 "$log" >&2
      fail "apt could not download $package's source package from $mirror"
    fi
    echo "$package: the newest source could not be downloaded; taking the main suite's" >&2
  done
  dsc=$(find "$work/download" -maxdepth 1 -name "${package}_*.dsc")
  if [ -z "$dsc" ] || [ "$(echo "$dsc" | wc -l)" -ne 1 ]; then
    fail "apt's download holds no single $package .dsc: ${dsc:-none}"
  fi
  dpkg-source -x "$dsc" "$work/source" >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "dpkg-source could not unpack $(basename "$dsc")"; }
  # shellcheck disable=SC2034  # for the caller
  DEBIAN_SOURCE_DSC=$dsc
}
