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

ftp_peer_args "$@"
[ ${#variants[@]} -eq 0 ] || peer_die "no variants here"
[ -x /usr/sbin/sshd ] || peer_die "sshd is missing (Debian package openssh-server)"

ftp_peer_begin sshd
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
ftp_peer_ready
echo "sshd ready on 127.0.0.1:$port, pid $pid"
