# shellcheck shell=bash
# Helpers shared by the FTP-family peers (vsftpd, ProFTPD, sshd, the pyftpdlib fixture).
# Sourced after common.sh.

# The test account of the FTP family: a system user without a login shell and a password made
# once per machine (kept root-only), so that parallel runs of any FTP peer agree on it.
# Sets FTP_USER and FTP_PASSWORD.
ftp_account() {
  FTP_USER=bhftptest
  local pwfile=/var/lib/bhpeer/$FTP_USER.pw
  mkdir -p /var/lib/bhpeer/home /run/lock && chmod 0711 /var/lib/bhpeer || return 1
  (
    flock -w 20 9 || exit 1
    id -u "$FTP_USER" >/dev/null 2>&1 || useradd -M -d /var/lib/bhpeer/home -s /usr/sbin/nologin "$FTP_USER" || exit 1
    if [ ! -s "$pwfile" ]; then
      (umask 077 && peer_hex 16 >"$pwfile") || exit 1
      chmod 0600 "$pwfile"
      printf '%s:%s\n' "$FTP_USER" "$(cat "$pwfile")" | chpasswd || exit 1
    fi
  ) 9>/run/lock/bhpeer-ftpuser.lock || return 1
  FTP_PASSWORD=$(cat "$pwfile")
  # Password logins without the shell check of the stock FTP service (the account has no shell).
  [ -f /etc/pam.d/bhpeer-ftp ] || printf '%s\n' 'auth required pam_unix.so' 'account required pam_unix.so' \
    'session required pam_permit.so' >/etc/pam.d/bhpeer-ftp
}

# ftp_cert <dir> <name> [san]: a self-signed certificate and key, <name>.pem and <name>.key.
# The default names localhost and 127.0.0.1; another SAN makes a certificate for another name.
ftp_cert() {
  local san=${3:-DNS:localhost,IP:127.0.0.1}
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/$2.key" -out "$1/$2.pem" -days 2 \
    -subj /CN=bhpeer -addext "subjectAltName=$san" >/dev/null 2>&1
}

# ftp_seed <root> <user>: the files every FTP peer serves.
ftp_seed() {
  local root=$1
  mkdir -p "$root/pub/sub" "$root/upload"
  printf 'hello over ftp\n' >"$root/hello.txt"
  printf 'inner\n' >"$root/pub/sub/inner.txt"
  printf 'dot\n' >"$root/.profile"
  : >"$root/empty.bin"
  head -c 1048576 /dev/urandom >"$root/pub/onemeg.bin"
  ln -s hello.txt "$root/link-to-hello.txt"
  chown -R "$2" "$root"
}

# ftp_greets <host> <port>: the server answered with a 220 greeting (one bounded try).
ftp_greets() {
  timeout 3 bash -c 'exec 3<>"/dev/tcp/$0/$1"; IFS= read -r -t 2 line <&3; [[ "$line" == 220* ]]' "$1" "$2" 2>/dev/null
}

# ftp_peer_args "$@": reads --env FILE, --timeout S and (when allowed) --variant NAME into
# env_file, timeout and variants; anything else stops the script.
ftp_peer_args() {
  env_file="" timeout=${BH_PEER_START_TIMEOUT:-20} variants=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --env) env_file=${2:?}; shift 2 ;;
      --timeout) timeout=${2:?}; shift 2 ;;
      --variant) variants+=("${2:?}"); shift 2 ;;
      *) peer_die "unknown argument: $1" ;;
    esac
  done
  [ -n "$env_file" ] || peer_die "--env FILE is required"
}

# ftp_peer_begin <kind>: stops what the env file names from an earlier run, starts the env file
# and the temporary folder T (with T/log) and arms the trap that, on a failed start, shows the
# logs and stops everything again. Call ftp_peer_ready once the server answers.
ftp_peer_begin() {
  bash "$peers/stop.sh" "$env_file" || peer_die "could not clean up $env_file"
  mkdir -p "$(dirname "$env_file")"
  PEER_ENV=$env_file
  peer_env_init
  T="" ready=0
  trap ftp_peer_on_exit EXIT
  T=$(peer_mktemp "$1") || peer_die "no temporary folder"
  peer_env_put KIND "$1"
  peer_env_put DIR "$T"
  mkdir -p "$T/log"
}

ftp_peer_on_exit() {
  local rc=$?
  [ "$ready" -eq 1 ] && return 0
  peer_log "start failed (exit $rc)"
  [ -n "$T" ] && peer_show_logs "$T/log"
  bash "$peers/stop.sh" "$env_file" >&2 || true
  exit 1
}

ftp_peer_ready() {
  peer_env_put READY 1
  ready=1
}

# ftp_server_binary <name>: the installed server, else the copy ./dev unpacked into
# /opt/bh-peers/<name> (Debian's vsftpd and proftpd-core packages exclude each other).
ftp_server_binary() {
  local c
  for c in "/usr/sbin/$1" "/opt/bh-peers/$1/usr/sbin/$1"; do
    [ -x "$c" ] && { printf '%s\n' "$c"; return 0; }
  done
  peer_die "$1 is missing (./dev unpacks it into /opt/bh-peers/$1)"
}
