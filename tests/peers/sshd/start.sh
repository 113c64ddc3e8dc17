#!/usr/bin/env bash
# Starts OpenSSH's sshd for SFTP only, on 127.0.0.1 in a fresh temporary folder.
#   start.sh --env FILE [--timeout S]
# Logins: the FTP test account's password, KEY (ed25519, no passphrase) and ENC_KEY (ed25519,
# the account's password as passphrase). ROOT is the account's folder (absolute SFTP paths).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=sshd-start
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
[ -x /usr/sbin/sshd ] || peer_die "sshd is missing (Debian package openssh-server)"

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

T=$(peer_mktemp sshd) || peer_die "no temporary folder"
peer_env_put KIND sshd
peer_env_put DIR "$T"
mkdir -p "$T/log" "$T/keys" "$T/root" /run/sshd
ftp_account || peer_die "no test account"
ftp_seed "$T/root" "$FTP_USER"
ssh-keygen -q -t ed25519 -N "" -f "$T/host_ed25519" -C bhpeer-host
ssh-keygen -q -t ed25519 -N "" -f "$T/keys/id_ed25519" -C bhpeer
ssh-keygen -q -t ed25519 -N "$FTP_PASSWORD" -f "$T/keys/id_enc" -C bhpeer-enc
cat "$T/keys/id_ed25519.pub" "$T/keys/id_enc.pub" >"$T/keys/$FTP_USER.keys"
chmod 0644 "$T/keys/$FTP_USER.keys"

attempt=0
while :; do
  attempt=$((attempt + 1))
  read -r port < <(peer_free_ports 1) || peer_die "no free port"
  cat >"$T/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $T/host_ed25519
PidFile $T/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
PubkeyAuthentication yes
AuthorizedKeysFile $T/keys/%u.keys
StrictModes no
PermitRootLogin no
AllowUsers $FTP_USER
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel VERBOSE
CONF
  /usr/sbin/sshd -D -e -f "$T/sshd_config" </dev/null >>"$T/log/sshd.log" 2>&1 &
  pid=$!
  up() { kill -0 "$pid" 2>/dev/null && timeout 3 ssh-keyscan -p "$port" 127.0.0.1 2>/dev/null | grep -q ssh-ed25519; }
  peer_wait "$timeout" up && break
  kill "$pid" 2>/dev/null || true
  [ "$attempt" -lt 3 ] || peer_die "sshd did not start"
done
peer_env_put HOST 127.0.0.1
peer_env_put PORT "$port"
peer_env_put USER "$FTP_USER"
peer_env_put PASSWORD "$FTP_PASSWORD"
peer_env_put ROOT "$T/root"
peer_env_put KEY "$T/keys/id_ed25519"
peer_env_put ENC_KEY "$T/keys/id_enc"
peer_env_put HOST_KEY_PUB "$T/host_ed25519.pub"
peer_env_put LOG_DIR "$T/log"
peer_env_put PID "$pid"
peer_env_put READY 1
ready=1
echo "sshd ready on 127.0.0.1:$port, pid $pid"
