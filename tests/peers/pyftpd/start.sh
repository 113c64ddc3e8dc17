#!/usr/bin/env bash
# Starts the pyftpdlib fixture (server.py) on 127.0.0.1 in a fresh temporary folder.
#   start.sh --env FILE [--timeout S]
# Users plain, dos, nofeat, list550 and oddpwd share PASSWORD; COMMAND_LOG lists every command.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=pyftpd-start
. "$peers/lib/common.sh"
. "$peers/lib/ftp.sh"

ftp_peer_args "$@"
[ ${#variants[@]} -eq 0 ] || peer_die "no variants here"
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || peer_die "python3-pyftpdlib is missing"

ftp_peer_begin pyftpd
mkdir -p "$T/log" "$T/root/dir"
password=$(peer_hex 12)
head -c 200000 /dev/urandom >"$T/root/cut50000.bin"
head -c 200000 /dev/urandom >"$T/root/cut5000.bin"
head -c 50000 /dev/urandom >"$T/root/alwayscut.bin"
head -c 100000 /dev/urandom >"$T/root/stall.bin"
printf 'x\n' >"$T/root/dir/a.txt"

attempt=0
while :; do
  attempt=$((attempt + 1))
  read -r port < <(peer_free_ports 1) || peer_die "no free port"
  /usr/bin/python3 "$here/server.py" --dir "$T" --port "$port" --password "$password" \
    </dev/null >>"$T/log/server.out" 2>&1 &
  pid=$!
  up() { kill -0 "$pid" 2>/dev/null && ftp_greets 127.0.0.1 "$port"; }
  peer_wait "$timeout" up && break
  kill "$pid" 2>/dev/null || true
  [ "$attempt" -lt 3 ] || peer_die "the fixture did not start"
done
peer_env_put HOST 127.0.0.1
peer_env_put PORT "$port"
peer_env_put PASSWORD "$password"
peer_env_put ROOT "$T/root"
peer_env_put LOG_DIR "$T/log"
peer_env_put COMMAND_LOG "$T/log/commands.log"
peer_env_put PID "$pid"
ftp_peer_ready
echo "pyftpd fixture ready on 127.0.0.1:$port, pid $pid"
