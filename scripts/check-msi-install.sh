#!/usr/bin/env bash
# Deploys the Windows Installer package as an administrator's tools do,
# silently, under a fresh 32-bit Wine prefix: an older package with the
# folders as properties, the simulator and brennickd asked for, a purchase;
# a value, the service's account and an argument of its changed by hand;
# the upgrade to this package over the running service while a page's
# payment runs, which answers 0 once the payment has ended (approved),
# leaves no installer's file, stops the old service and starts its own, and
# keeps the hand-set values, the carried values and the journal and writes
# a new one; "brennickd pair" finding the service, whose health flags the
# simulator; a purchase; then the removal with the service running, which
# leaves the journal and the exchange folder's files and no program file,
# value or service of the package; an install whose service cannot be
# registered, and one whose token cannot be made, which fail and are rolled
# back; an install without any property, which names no library and keeps
# its journal under C:\ProgramData\Brennick; last the Windows guide's
# transform, made as the guide says and applied with TRANSFORMS=.
# Leaves nothing behind.
#   check-msi-install.sh Brennick-<version>-win32.msi OLDER.msi
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
new=$(realpath "$1")
old=$(realpath "$2")

scratch=$(mktemp -d -t brennick-msi-XXXXXX)
paying=
trap '[ -z "$paying" ] || kill "$paying" 2>/dev/null; bash "$root/scripts/stop-wine.sh" "$scratch/wineprefix"; rm -rf "$scratch"' EXIT
export WINEPREFIX=$scratch/wineprefix WINEARCH=win32 WINEDEBUG=-all
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | sed 's|/|\\|g')"; }
c=$WINEPREFIX/drive_c
key='HKLM\Software\Merot\Dovrex Auth Library'
value() {
  wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"
}
expect() {   # expect WHAT ACTUAL WANTED
  [ "$2" = "$3" ] || { echo "check-msi-install: $1: \"$2\", not \"$3\"" >&2; exit 1; }
}
pay() {   # pay [EXCHANGE FOLDER]
  local exchange=${1:-$c/Registers/exchange}
  rm -f "$exchange/output_ex.dat"
  (cd "$c/Program Files/Brennick" &&
   PAYSIM_STATE_DIR=$(winpath "$scratch/state") wine Brennick.exe /o1 /a221 /c643 </dev/null)
  grep -q '^RC=00' "$exchange/output_ex.dat"
}
mkdir -p "$scratch/state"
wineboot -i </dev/null >/dev/null 2>&1

# A trial asks for the simulator, which says on every slip that no money
# moved, and for brennickd.
wine msiexec /i "$(winpath "$old")" /qn SIMULATOR=1 'EXCHANGEPATH=C:\Registers\exchange' \
  'JOURNALPATH=C:\Registers\journal' BRENNICKD=1 BRENNICKD_ORIGINS=https://pos.example,https://back.example </dev/null
expect LocationPath "$(value LocationPath)" 'C:\Program Files\Brennick\simulator\paysim.dll'
expect ExchangePath "$(value ExchangePath)" 'C:\Registers\exchange'
[ -d "$c/Registers/journal" ]
pay
grep -q 'data_to_print =\*\* SIMULATOR \*\*' "$c/Registers/exchange/output_ex.txt" ||
  { echo "check-msi-install: the simulator's slip does not say so" >&2; exit 1; }

services='HKLM\SYSTEM\CurrentControlSet\Services\brennickd'
image() {
  wine reg query "$services" /v ImagePath </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^ *ImagePath *REG_[A-Z_]* *//p'
}
image | grep -q -- '"--allow-origin" "https://pos.example,https://back.example"' ||
  { echo "check-msi-install: brennickd is not registered with its origins" >&2; exit 1; }
state=$c/ProgramData/Brennick/brennickd
[ -s "$state/token.txt" ]
grep -q '^state = ' "$state/brennickd.conf"

# What an administrator changes by hand: the library, the service's account
# and an argument, the port in the configuration.
mkdir -p "$c/Lib"
cp "$c/Program Files/Brennick/simulator/paysim.dll" "$c/Lib/"
wine reg add "$key" /v LocationPath /t REG_SZ /d 'C:\Lib\paysim.dll' /f </dev/null >/dev/null 2>&1
wine reg add "$services" /v ImagePath /t REG_EXPAND_SZ /d "$(image) \"--keep-days\" \"30\"" /f </dev/null >/dev/null 2>&1
wine reg add "$services" /v ObjectName /t REG_SZ /d 'NT SERVICE\brennickd' /f </dev/null >/dev/null 2>&1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listen = 127.0.0.1:%s\r\n' "$port" >>"$state/brennickd.conf"
# A slow terminal (4 s a payment) for the service, whose environment is the
# system's: a payment runs while the upgrade stops the service.
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
wine reg add "$environment" /v PAYSIM_DELAY_MS /t REG_SZ /d 4000 /f </dev/null >/dev/null 2>&1
# The service manager reads them anew; services live as long as Wine's
# server, which otherwise ends a few seconds after its last program, so
# it stays until the end (the trap ends it).
wineserver -k; wineserver -w; wineserver -p </dev/null >/dev/null 2>&1
health() {
  python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=30).read().decode())' \
    "http://127.0.0.1:$port/v1/health" 2>/dev/null
}
answers() {   # waits up to 30 s for /v1/health to answer
  for _ in $(seq 1 60); do health >/dev/null && return 0; sleep 0.5; done
  echo "check-msi-install: brennickd does not answer $1" >&2; tail -5 "$state/brennickd.log" >&2; exit 1
}
starts() { grep -c ': started ' "$state/brennickd.log" || true; }
wine sc start brennickd </dev/null >/dev/null 2>&1 || true
answers "before the upgrade"

# The upgrade over the running service, as a fleet's deployment does it,
# while a page's payment runs: the service's stop waits for the payment,
# the package waits for the service's process before it replaces the
# program, then starts the new one; no reboot is asked for and nothing of
# the installer is left beside the program. The older package holds the
# same programs, which an upgrade would leave in place as not older; every
# file replaced (REINSTALLMODE's "a") stands in for a newer version's.
calls() { cat "$c"/Registers/journal/brennick-*.jsonl | grep -c '"event":"call"' || true; }
called=$(calls)
python3 - "$port" "$state/token.txt" >"$scratch/payment.txt" 2>&1 <<'EOF' &
import json, sys, urllib.error, urllib.request
request = urllib.request.Request("http://127.0.0.1:%s/v1/operations" % sys.argv[1], method="POST",
    data=json.dumps({"operation": "purchase", "amount": "221", "currency": "643"}).encode(),
    headers={"Authorization": "Bearer " + open(sys.argv[2]).read().strip(), "Idempotency-Key": "during-the-upgrade",
             "Content-Type": "application/json"})
try:
    answer = urllib.request.urlopen(request, timeout=120)
    print(answer.status, answer.read().decode())
except urllib.error.HTTPError as e:
    print(e.code, e.read().decode())
EOF
paying=$!
for _ in $(seq 1 80); do [ "$(calls)" -gt "$called" ] && break; sleep 0.25; done
[ "$(calls)" -gt "$called" ] || { echo "check-msi-install: the page's payment did not start" >&2; cat "$scratch/payment.txt" >&2; exit 1; }
before=$(starts)
set +e
wine msiexec /i "$(winpath "$new")" /qn UNATTENDED=1 REINSTALLMODE=amus /l*v "$(winpath "$scratch/upgrade.log")" </dev/null
rc=$?
set -e
wait "$paying" || true
paying=
grep -q '^200 .*"rc":"00"' "$scratch/payment.txt" ||
  { echo "check-msi-install: the payment during the upgrade: $(cat "$scratch/payment.txt")" >&2; exit 1; }
wine reg delete "$environment" /v PAYSIM_DELAY_MS /f </dev/null >/dev/null 2>&1
[ "$rc" = 0 ] || { echo "check-msi-install: the upgrade over the running service answered $rc" >&2
                   grep -a -i -E 'error|in use|reboot' "$scratch/upgrade.log" | head -20 >&2; exit 1; }
leftovers=$(find "$c/Program Files/Brennick" -iname 'msi*.tmp')
[ -z "$leftovers" ] || { echo "check-msi-install: the upgrade left $leftovers" >&2; exit 1; }
answers "after the upgrade"
# The old process has stopped and a new one serves, of this package's
# version: one start more, after the last stop.
expect "brennickd's starts during the upgrade" "$(( $(starts) - before ))" 1
awk '/: stopped\r?$/ { stop = NR } /: started / { start = NR } END { exit !(start > stop) }' "$state/brennickd.log" ||
  { echo "check-msi-install: brennickd stopped after the upgrade's start" >&2; tail -5 "$state/brennickd.log" >&2; exit 1; }
version=$(sed -n 's/^project(Brennick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
status=$(wine "C:\\Program Files\\Brennick\\brennickd.exe" status </dev/null 2>&1) || true
case $status in
  "brennickd $version: healthy"*) ;;
  *) echo "check-msi-install: brennickd status after the upgrade to $version: $status" >&2; exit 1 ;;
esac
expect "LocationPath after the upgrade" "$(value LocationPath)" 'C:\Lib\paysim.dll'
expect "ExchangePath after the upgrade" "$(value ExchangePath)" 'C:\Registers\exchange'
expect "JournalPath after the upgrade" "$(value JournalPath)" 'C:\Registers\journal'
expect Unattended "$(value Unattended)" 1
image | grep -q -- '"--allow-origin" "https://pos.example,https://back.example" "--keep-days" "30"$' ||
  { echo "check-msi-install: the upgrade changed the service's arguments: $(image)" >&2; exit 1; }
wine reg query "$services" /v ObjectName </dev/null 2>/dev/null | tr -d '\r' | grep -q 'NT SERVICE\\brennickd' ||
  { echo "check-msi-install: the upgrade changed the service's account" >&2; exit 1; }
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
[ "$(wine reg query "$uninstall" /s </dev/null 2>/dev/null | tr -d '\r' | grep -c 'DisplayName *REG_SZ *Brennick$')" = 1 ] ||
  { echo "check-msi-install: the upgrade left two products" >&2; exit 1; }
# A property changed on the installed register as the guide says, by a
# reinstall of the same package, over the running service: the value
# changes, the others stay, the service serves again.
reinstall() {
  wine msiexec /i "$(winpath "$new")" /qn REINSTALL=ALL REINSTALLMODE=vomus "$@" </dev/null
}
reinstall 'EXCHANGEPATH=C:\Registers\exchange2'
expect "ExchangePath changed on the installed register" "$(value ExchangePath)" 'C:\Registers\exchange2'
expect "LocationPath after the change" "$(value LocationPath)" 'C:\Lib\paysim.dll'
[ -d "$c/Registers/exchange2" ] || { echo "check-msi-install: the changed exchange folder was not made" >&2; exit 1; }
reinstall 'EXCHANGEPATH=C:\Registers\exchange'
answers "after a reinstall"

# An administrator pairs a page as the guide says, with no option: the
# service and its port come from the installed configuration.
paired=$(wine "C:\\Program Files\\Brennick\\brennickd.exe" pair </dev/null 2>&1) || true
case $paired in
  "pairing code "*) ;;
  *) echo "check-msi-install: brennickd pair: $paired" >&2; tail -3 "$state/brennickd.log" >&2; exit 1 ;;
esac
# A fleet's monitoring finds a register that pays through the simulator.
case $(health) in
  *'"simulator":true'*) ;;
  *) echo "check-msi-install: /v1/health does not flag the simulator: $(health)" >&2; exit 1 ;;
esac
pay
[ "$(cat "$c"/Registers/journal/brennick-*.jsonl | grep -c '"outcome":"completed"')" = 3 ]

# The removal with the service running: it too stops the service and waits
# for its process, so that no program stays behind.
set +e
wine msiexec /x "$(winpath "$new")" /qn </dev/null
rc=$?
set -e
expect "the removal over the running service" "$rc" 0
left=$( (find "$c/Program Files/Brennick" -type f 2>/dev/null || true) | wc -l)
[ "$left" = 0 ] || find "$c/Program Files/Brennick" -type f >&2
expect "program files left" "$left" 0
for name in LocationPath ExchangePath JournalPath Unattended; do
  expect "$name after the removal" "$(value "$name")" ""
done
if wine reg query "$services" </dev/null >/dev/null 2>&1; then
  echo "check-msi-install: the removal left the service brennickd" >&2
  exit 1
fi
ls "$c"/Registers/journal/brennick-*.jsonl >/dev/null
[ -f "$c/Registers/exchange/output_ex.dat" ]

# A service that cannot be registered (an origin without its scheme) fails
# the installation, which leaves nothing of the package behind.
set +e
wine msiexec /i "$(winpath "$new")" /qn BRENNICKD=1 BRENNICKD_ORIGINS=pos.example </dev/null
rc=$?
set -e
[ "$rc" -ne 0 ] || { echo "check-msi-install: an install whose service was not registered succeeded" >&2; exit 1; }
[ ! -e "$c/Program Files/Brennick/Brennick.exe" ] ||
  { echo "check-msi-install: a failed install left its files" >&2; exit 1; }
! wine reg query "$services" </dev/null >/dev/null 2>&1 ||
  { echo "check-msi-install: a failed install left a service" >&2; exit 1; }

# A token that cannot be made (a folder stands where it goes) fails the
# installation too, and leaves nothing of the package behind.
mkdir -p "$state"
rm -f "$state/token.txt"
mkdir "$state/token.txt"
set +e
wine msiexec /i "$(winpath "$new")" /qn BRENNICKD=1 BRENNICKD_ORIGINS=https://pos.example </dev/null
rc=$?
set -e
rmdir "$state/token.txt"
[ "$rc" -ne 0 ] || { echo "check-msi-install: an install whose token could not be made succeeded" >&2; exit 1; }
[ ! -e "$c/Program Files/Brennick/Brennick.exe" ] ||
  { echo "check-msi-install: an install without its token left its files" >&2; exit 1; }
! wine reg query "$services" </dev/null >/dev/null 2>&1 ||
  { echo "check-msi-install: an install without its token left a service" >&2; exit 1; }

# Deployed without any property, as group policy does it: no library is
# named, and Brennick's first run says so instead of paying through the
# simulator; the journal is kept in the package's own folder.
wine msiexec /i "$(winpath "$new")" /qn UNATTENDED=1 </dev/null
expect "LocationPath without properties" "$(value LocationPath)" ""
expect "JournalPath without properties" "$(value JournalPath)" 'C:\ProgramData\Brennick\journal'
[ -d "$c/ProgramData/Brennick/journal" ] ||
  { echo "check-msi-install: the default journal folder was not made" >&2; exit 1; }
rm -f "$c/Registers/exchange/output_ex.dat"
set +e
(cd "$c/Program Files/Brennick" && wine Brennick.exe /o1 /a221 /c643 </dev/null >/dev/null 2>&1)
rc=$?
set -e
expect "a run without a library" "$rc" 2
wine msiexec /x "$(winpath "$new")" /qn </dev/null

# A fleet's properties in a transform, made by the Windows guide's block as
# written (the library it names is the simulator, copied there) and applied
# as group policy does it: the values it gives, and a purchase.
mkdir -p "$c/Program Files/Pay"
cp "$c/Lib/paysim.dll" "$c/Program Files/Pay/dovrex.dll"
ln -s "$root/packaging" "$scratch/packaging"
bash scripts/doc-block.sh docs/windows.md windows-transform >"$scratch/transform.sh"
(cd "$scratch" && bash -e transform.sh)
wine msiexec /i "$(winpath "$new")" /qn "TRANSFORMS=$(winpath "$scratch/fleet.mst")" </dev/null
expect "LocationPath from the transform" "$(value LocationPath)" 'C:\Program Files\Pay\dovrex.dll'
expect "ExchangePath from the transform" "$(value ExchangePath)" 'C:\Exchange'
expect "Unattended from the transform" "$(value Unattended)" 1
pay "$c/Exchange"
wine msiexec /x "$(winpath "$new")" /qn </dev/null
echo "installed the package under Wine: a trial on the simulator that says so, an upgrade over the running service that keeps hand-set values, the service's account and arguments and the journal, pairing, removal with the service running, a failed registration and a token that could not be made rolled back, an install without properties that names no library and keeps a journal, and a fleet's transform"
