#!/usr/bin/env bash
# The README's Linux set-up of brennickd, its blocks as written, in a Debian
# 12 container that boots systemd (systemd-nspawn), as a shop's
# administrator pastes them: the service block (the package, the origin,
# the register's user into the group, "enable --now" and at once "pair"),
# the register user's block in a login shell without sudo, the README's
# first purchase after them; a page's purchase through the service; the
# shell's last operation (/o8), which must be the page's; a user outside
# the group refused before the library; an exchange folder in a home,
# which the service's status names as hidden from it; the recovery walk;
# the journal's aging; an upgrade with a payment running, after which the
# service runs the new program; a purge, after which a reinstall is not
# enabled. Exit 125 where no such container can be made here (no root, no
# nspawn, no network for debootstrap, a kernel that cannot boot it).
#   check-unit-container.sh brennick_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
unavailable() { echo "check-unit-container: $*" >&2; exit 125; }
[ "$(id -u)" -eq 0 ] || unavailable "needs root"
command -v systemd-nspawn >/dev/null && command -v debootstrap >/dev/null ||
  unavailable "systemd-nspawn or debootstrap is missing"

# The Debian root is made once per machine and user (scripts/cache.sh) and
# copied per run.
container_packages=systemd,systemd-sysv,dbus,libssl3,libsqlite3-0,passwd,adduser,sudo,curl,ca-certificates,python3
make_root() {
  # shellcheck source=debian-mirror.sh
  . scripts/debian-mirror.sh
  debian_mirror
  [ -n "$DEBIAN_MIRROR" ] || unavailable "the host's apt sources name no archive of Debian 12 (bookworm main)"
  mkdir -p build/unit-container
  debootstrap --variant=minbase --include="$container_packages" \
    bookworm "$1/root" "$DEBIAN_MIRROR" >build/unit-container/debootstrap.log 2>&1 ||
    unavailable "debootstrap failed: build/unit-container/debootstrap.log"
}
# shellcheck source=cache.sh
. scripts/cache.sh
cached unit-container "$(recipe_hash <(printf '%s\n' "$container_packages") scripts/debian-mirror.sh)" \
  make_root || exit
base=$CACHED/root
scratch=$(mktemp -d -t brennick-unit-XXXXXX)
root=$scratch/root
boot=
cleanup() {
  [ -n "$boot" ] && kill "$boot" 2>/dev/null && wait "$boot" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cp -a "$base" "$root"
cp "$deb" "$root/root/"
# Its own network, so that its port is its own.
systemd-nspawn -q -D "$root" --boot --register=no --keep-unit --private-network \
  --console=pipe >"$scratch/console" 2>&1 </dev/null &
boot=$!
pid=
for _ in $(seq 1 60); do
  pid=$(pgrep -P "$boot" -x systemd || true)
  [ -n "$pid" ] && break
  sleep 1
done
[ -n "$pid" ] || unavailable "the container does not boot: $(tail -3 "$scratch/console")"
inside() { nsenter -t "$pid" -a -- "$@"; }
for _ in $(seq 1 60); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case $state in running|degraded) break ;; esac
  sleep 1
done

version=$(dpkg-deb -f "$deb" Version)
# The newer package: the same files under a higher version, as an upgrade
# brings them (dpkg replaces every file: the old program is gone from disk).
newer=$scratch/newer
dpkg-deb -R "$deb" "$newer"
sed -i "s/^Version: .*/Version: $version+1/" "$newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$newer" "$root/root/brennick_${version}+1_amd64.deb" >/dev/null
bash scripts/doc-block.sh docs/linux.md linux-service | sed "s/<version>/$version/" >"$root/root/service.sh"
bash scripts/doc-block.sh docs/linux.md linux-register-user >"$root/root/register-user.sh"
bash scripts/doc-block.sh README.md first-purchase-admin >"$root/root/first-purchase-admin.sh"
bash scripts/doc-block.sh README.md first-purchase >"$root/root/first-purchase.sh"
bash scripts/doc-block.sh docs/integrating.md recovery-walk >"$root/root/recovery-walk.sh"
# The events' ids as the monitoring guide gives them to administrators.
event_id() { sed -n "s/^| \`$1\` | [0-9]* | \`\([0-9a-f]\{32\}\)\`.*/\1/p" docs/monitoring.md; }
health_bad=$(event_id health-bad)
health_good=$(event_id health-good)
[ -n "$health_bad" ] && [ -n "$health_good" ] || { echo "check-unit-container: no event ids in docs/monitoring.md" >&2; exit 1; }

inside sh -euc '
  cd /root
  # The register'"'"'s user: no sudo, as in a shop.
  useradd -m -s /bin/sh cashier
  # The administrator'"'"'s block: "pair" right after "enable --now".
  sh -eu service.sh >service.out 2>&1 || { cat service.out >&2; exit 1; }
  grep -q "^pairing code [0-9]\{6\} for a pay token" service.out
  [ "$(systemctl show -P User brennickd)" = brennickd ]
  # Ready when it says so: "enable --now" and "pair" right after rely on it.
  [ "$(systemctl show -P Type brennickd)" = notify ]
  # The register user'"'"'s block in a login shell, which the group counts in.
  su -l cashier -c "bash -s" <register-user.sh >user.out 2>&1 || { cat user.out >&2; exit 1; }
  grep -q "^RC=00" user.out || { cat user.out >&2; exit 1; }
  ! su -l cashier -c "sudo -n true" 2>/dev/null || { echo "cashier may sudo: the walk proves nothing" >&2; exit 1; }
  # A register user of the group brennick: the admin token is not theirs.
  ! su -l cashier -c "cat /etc/brennick/brennickd.token" >/dev/null 2>&1 ||
    { echo "a register user reads the admin token" >&2; exit 1; }
  # The README'"'"'s first purchase pasted after the service block: the
  # administrator'"'"'s lines, then the user'"'"'s, and the service still pays.
  sh -eu first-purchase-admin.sh >first-admin.out 2>&1 || { cat first-admin.out >&2; exit 1; }
  su -l cashier -c "bash -s" <first-purchase.sh >first.out 2>&1 || { cat first.out >&2; exit 1; }
  grep -q "^RC=00" first.out || { cat first.out >&2; exit 1; }
  curl -sf http://127.0.0.1:8439/v1/health >/dev/null || { curl -s http://127.0.0.1:8439/v1/health >&2; exit 1; }
  # A page pairs and pays through the service on the same terminal.
  code=$(brennickd pair | cut -d" " -f3)
  page="Origin: https://pos.example"
  token=$(curl -sf -H "$page" -d "{\"code\":\"$code\"}" http://127.0.0.1:8439/v1/pair | sed "s/.*\"token\":\"\([0-9a-f]*\)\".*/\1/")
  pay() {
    curl -sf -H "$page" -H "Authorization: Bearer $token" -H "Idempotency-Key: $1" \
      -d "{\"operation\":\"purchase\",\"amount\":$2,\"currency\":643,\"trace_id\":\"$1\"}" \
      http://127.0.0.1:8439/v1/operations
  }
  answer=$(pay web-1 777)
  echo "$answer" | grep -q "\"state\":\"approved\"" || { echo "$answer" >&2; exit 1; }
  # The shell asks the terminal for its last operation: the page'"'"'s.
  su -l cashier -c "PAYSIM_STATE_DIR=/var/lib/brennick/simulator brennick /o8 && cat /var/lib/brennick/exchange/output_ex.dat" >last.out 2>&1 ||
    { cat last.out >&2; exit 1; }
  grep -q "^AMOUNT=777" last.out || { cat last.out >&2; exit 1; }
  grep -q "\"outcome\":\"completed\"" /var/log/brennick/brennick-*.jsonl
  [ "$(stat -c %U /var/lib/brennickd/brennickd-state.sqlite)" = brennickd ]
  admin=$(cat /etc/brennick/brennickd.token)
  status=$(curl -sf -H "Authorization: Bearer $admin" http://127.0.0.1:8439/v1/status)
  echo "$status" | grep -q "\"exchange\":\"/var/lib/brennick/exchange\"" || { echo "$status" >&2; exit 1; }
  # A user outside the group: refused before the library, exit 2, the box
  # naming the folder and the group, and nothing charged.
  useradd -m -s /bin/sh stranger
  lines=$(cat /var/log/brennick/brennick-*.jsonl | wc -l)
  rc=0; su -l stranger -c "brennick /o1 /a221 /c643" >stranger.out 2>&1 || rc=$?
  [ "$rc" = 2 ] || { echo "a user outside the group: exit $rc" >&2; cat stranger.out >&2; exit 1; }
  grep -q "Unable to write the journal in /var/log/brennick! .*add the user stranger to the group brennick and log in again" stranger.out ||
    { cat stranger.out >&2; exit 1; }
  [ ! -e /home/stranger/.local/state/paysim ] || { echo "the library ran for a user outside the group" >&2; exit 1; }
  [ "$(cat /var/log/brennick/brennick-*.jsonl | wc -l)" = "$lines" ]
  # An exchange folder in a home: a shell reaches it, the service cannot,
  # and its status says why instead of calling it absent.
  key="/etc/brennick/registry/software/Merot/Dovrex Auth Library"
  su -l cashier -c "mkdir -p ~/exchange"
  echo /home/cashier/exchange >"$key/ExchangePath"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    status=$(curl -s -H "Authorization: Bearer $admin" http://127.0.0.1:8439/v1/status)
    echo "$status" | grep -q "ProtectHome" && break
    sleep 1
  done
  echo "$status" | grep -q "the exchange folder (ExchangePath) /home/cashier/exchange cannot be reached by this service (.*ProtectHome=yes" ||
    { echo "$status" >&2; exit 1; }
  echo /var/lib/brennick/exchange >"$key/ExchangePath"
  healthy() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      curl -sf http://127.0.0.1:8439/v1/health >/dev/null && return 0
      sleep 1
    done
    curl -s http://127.0.0.1:8439/v1/health >&2
    return 1
  }
  healthy
  # Both turns of health are entries of their own in the journal, with the
  # ids that the monitoring guide gives.
  for id in '"$health_bad $health_good"'; do
    journalctl -u brennickd --no-pager -o json MESSAGE_ID="$id" | grep -q "\"BRENNICKD_EVENT\"" ||
      { echo "no journal entry with MESSAGE_ID=$id" >&2; journalctl -u brennickd --no-pager | tail >&2; exit 1; }
  done
  # The recovery walk of the guide, as a register user types it: the
  # tool runs on the installed system.
  su -l cashier -c "bash -s" <recovery-walk.sh >recovery.out 2>&1 || { cat recovery.out >&2; exit 1; }
  grep -q "UNFINISHED run [0-9a-f]\{16\} .* trace INV-0042" recovery.out || { cat recovery.out >&2; exit 1; }
  grep -q "^TRACE_ID=INV-0041" recovery.out || { cat recovery.out >&2; exit 1; }
  # The journal ages: a day file two years past its last line goes, a
  # younger one stays.
  touch -d "731 days ago" /var/log/brennick/brennick-20000101.jsonl
  touch -d "700 days ago" /var/log/brennick/brennick-20000102.jsonl
  systemd-tmpfiles --clean
  [ ! -e /var/log/brennick/brennick-20000101.jsonl ] && [ -e /var/log/brennick/brennick-20000102.jsonl ] ||
    { ls -l /var/log/brennick >&2; exit 1; }
  ls /var/log/brennick/brennick-"$(date +%Y%m%d)".jsonl >/dev/null
  systemctl reload brennickd
  healthy
  # An upgrade with a payment running: the upgrade says that it waits and
  # for how many, the payment ends approved, and the service restarts on
  # the new program, taking back an admin token that an older package
  # left to the group.
  mkdir -p /etc/systemd/system/brennickd.service.d
  printf "[Service]\nEnvironment=PAYSIM_DELAY_MS=6000\n" >/etc/systemd/system/brennickd.service.d/slow.conf
  systemctl daemon-reload
  systemctl restart brennickd
  chown root:brennick /etc/brennick/brennickd.token
  chmod 0640 /etc/brennick/brennickd.token
  pay web-slow 555 >slow.out &
  payment=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    brennickd status 2>/dev/null | grep -q "^1 operation running" && break
    sleep 0.5
  done
  apt-get install -y -qq ./brennick_'"$version"'+1_amd64.deb >upgrade.out 2>&1 || { cat upgrade.out >&2; exit 1; }
  grep -q "brennickd restarts once its 1 running operation(s) end" upgrade.out || { cat upgrade.out >&2; exit 1; }
  wait "$payment"
  grep -q "\"state\":\"approved\"" slow.out || { cat slow.out >&2; exit 1; }
  journalctl -u brennickd --no-pager | grep -q "stopping: waiting for 1 running operation to end" ||
    { journalctl -u brennickd --no-pager | tail >&2; exit 1; }
  rm -r /etc/systemd/system/brennickd.service.d
  systemctl daemon-reload
  [ "$(stat -c %U:%a /etc/brennick/brennickd.token)" = brennickd:600 ] ||
    { stat /etc/brennick/brennickd.token >&2; exit 1; }
  ! su -l cashier -c "cat /etc/brennick/brennickd.token" >/dev/null 2>&1
  exe=$(readlink /proc/"$(systemctl show -P MainPID brennickd)"/exe)
  [ "$exe" = /usr/bin/brennickd ] || { echo "after the upgrade the service runs $exe" >&2; exit 1; }
  # Purge takes the enable link: a reinstall waits for the administrator.
  dpkg --purge brennick >/dev/null 2>purge.err
  # The journal is the shop'"'"'s record of its payments: it stays, and the purge says where.
  ls /var/log/brennick/brennick-*.jsonl >/dev/null
  grep -q "journal stays in /var/log/brennick" purge.err || { cat purge.err >&2; exit 1; }
  [ ! -e /var/lib/brennick/exchange ] && [ ! -e /var/lib/brennick/simulator ]
  ! systemctl is-active -q brennickd
  ! getent passwd brennickd >/dev/null
  [ ! -e /var/lib/brennickd ]
  [ ! -e /etc/systemd/system/multi-user.target.wants/brennickd.service ]
  apt-get install -y -qq ./brennick_'"$version"'_amd64.deb >/dev/null 2>&1
  [ "$(systemctl is-enabled brennickd || true)" = disabled ]
  ! systemctl is-active -q brennickd
' || { echo "check-unit-container: the README's steps failed; the service's log:" >&2
       inside journalctl -u brennickd --no-pager 2>/dev/null | tail -20 >&2; exit 1; }
echo "the README's and the Linux guide's set-up in a systemd container: their blocks as written (the first purchase after the service block), a register user without sudo, a shell's and a page's purchases and the shell's /o8 on one terminal, a user outside the group refused before the library, a home exchange folder named unreachable, the recovery walk, the journal aged, the admin token out of the register user's reach, upgraded with a payment running (said, approved, the new program; the token taken back from the group), purged with the journal kept, reinstalled not enabled"
