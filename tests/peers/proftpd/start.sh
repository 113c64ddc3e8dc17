#!/usr/bin/env bash
# Starts ProFTPD on 127.0.0.1 in a fresh temporary folder: MLSD and MFMT (mod_facts), UTF-8
# names, no chroot (the login folder is HOME, below the root of the file system), one virtual
# user from its own password file. This build has no mod_tls (proftpd-mod-crypto), so no TLS.
#   start.sh --env FILE [--variant no-overwrite] [--timeout S]
# no-overwrite: AllowOverwrite off (a STOR or RNTO onto an existing file is refused, DELE is not).
# Every command goes to COMMAND_LOG.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=proftpd-start
. "$peers/lib/common.sh"
. "$peers/lib/ftp.sh"

ftp_peer_args "$@"
overwrite=on
for v in "${variants[@]}"; do
  case "$v" in
    no-overwrite) overwrite=off ;;
    *) peer_die "unknown variant $v" ;;
  esac
done
proftpd=${BH_PROFTPD:-$(ftp_server_binary proftpd)}

ftp_peer_begin proftpd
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
  AllowOverwrite $overwrite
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
ftp_peer_ready
echo "proftpd ready on 127.0.0.1:$port, pid $pid"
