# shellcheck shell=sh
# Sourced by the package's scripts before a restart or stop of brennickd:
# a stop waits for the payments that run (up to the service's stop
# timeout), and an administrator who sees nothing for minutes would kill it.
# Says nothing where the service does not run or cannot be asked.
tell_running_payments() {
  [ -d /run/systemd/system ] || return 0
  systemctl is-active -q brennickd 2>/dev/null || return 0
  running=$(timeout 25 brennickd status 2>/dev/null |
    sed -n 's/^\([0-9][0-9]*\) operations\{0,1\} running$/\1/p') || true
  [ "${running:-0}" -gt 0 ] 2>/dev/null || return 0
  timeout=$(systemctl show -P TimeoutStopUSec brennickd 2>/dev/null || true)
  echo "brennick: brennickd $1 once its $running running operation(s) end" \
    "(it waits at most ${timeout:-its stop timeout}; \"journalctl -u brennickd\" shows them end)" >&2
}
