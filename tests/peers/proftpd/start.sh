#!/usr/bin/env bash
# Starts ProFTPD on 127.0.0.1 in a fresh temporary folder: MLSD and MFMT (mod_facts), UTF-8
# names, no chroot (the login folder is HOME, below the root of the file system), one virtual
# user from its own password file. This build has no mod_tls (proftpd-mod-crypto), so no TLS.
#   start.sh --env FILE [--timeout S]
# Every command goes to COMMAND_LOG.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=proftpd-start
. "$peers/lib/common.sh"
. "$peers/lib/ftp.sh"

env_file="" timeout=${BH_PEER_START_TIMEOUT:-20}
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=${2:?}; shift 2 ;;
    --timeout) timeout=${2:?}; shift 2 ;;
    *) peer_die "unknown argument: $1" ;;
  esac
done
[ -n "$env_file" ] || peer_die "--env FILE is required"
# Debian's vsftpd and proftpd-core exclude each other; ./dev unpacks both aside as well.
proftpd=${BH_PROFTPD:-}
for c in /usr/sbin/proftpd /opt/bh-peers/proftpd/usr/sbin/proftpd; do
  [ -z "$proftpd" ] && [ -x "$c" ] && proftpd=$c
done
[ -n "$proftpd" ] || peer_die "proftpd is missing (./dev unpacks proftpd-core into /opt/bh-peers/proftpd)"

bash "$peers/stop.sh" "$env_file" || peer_die "could not clean up $env_file"
mkdir -p "$(dirname "$env_file")"
PEER_ENV=$env_file
peer_env_init
T="" ready=0
on_exit() {
  local rc=$?
  [ "$ready" -eq 1 ] && return 0
  peer_log "start failed (exit $rc)"
  [ -n "$T" ] && peer_show_logs "$T/log"
  bash "$peers/stop.sh" "$env_file" >&2 || true
  exit 1
}
trap on_exit EXIT

T=$(peer_mktemp proftpd) || peer_die "no temporary folder"
peer_env_put KIND proftpd
peer_env_put DIR "$T"
mkdir -p "$T/log" "$T/run" "$T/home"
user=bhftp password=$(peer_hex 12)
uid=$(id -u nobody) gid=$(id -g nobody)
ftp_seed "$T/home" "$uid:$gid"
printf '%s:%s:%s:%s::%s:/bin/false\n' "$user" "$(openssl passwd -6 "$password")" "$uid" "$gid" "$T/home" >"$T/passwd"
chmod 0600 "$T/passwd"

attempt=0
while :; do
  attempt=$((attempt + 1))
  read -r port p1 < <(peer_free_ports 2) || peer_die "no free ports"
  cat >"$T/proftpd.conf" <<CONF
ServerName "bhpeer"
ServerType standalone
DefaultServer on
Port $port
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
User nobody
Group nogroup
PidFile $T/run/proftpd.pid
ScoreboardFile $T/run/proftpd.scoreboard
DelayTable $T/run/proftpd.delay
DelayEngine off
SystemLog $T/log/system.log
TransferLog $T/log/xfer.log
WtmpLog off
UseReverseDNS off
AuthOrder mod_auth_file.c
AuthUserFile $T/passwd
RequireValidShell off
PassivePorts $p1 $((p1 + 15))
MaxInstances 64
Umask 022
UseEncoding UTF-8 UTF-8
LogFormat cmds "%m %J"
ExtendedLog $T/log/commands.log ALL cmds
<Directory />
  AllowOverwrite on
</Directory>
CONF
  "$proftpd" -n -q -c "$T/proftpd.conf" </dev/null >>"$T/log/proftpd.out" 2>&1 &
  pid=$!
  up() { kill -0 "$pid" 2>/dev/null && ftp_greets 127.0.0.1 "$port"; }
  peer_wait "$timeout" up && break
  kill "$pid" 2>/dev/null || true
  [ "$attempt" -lt 3 ] || peer_die "proftpd did not start"
done
peer_env_put HOST 127.0.0.1
peer_env_put PORT "$port"
peer_env_put USER "$user"
peer_env_put PASSWORD "$password"
peer_env_put HOME "$T/home"
peer_env_put ROOT "$T/home"
peer_env_put LOG_DIR "$T/log"
peer_env_put COMMAND_LOG "$T/log/commands.log"
peer_env_put PID "$pid"
peer_env_put READY 1
ready=1
echo "proftpd ready on 127.0.0.1:$port, pid $pid"
