#!/usr/bin/env bash
# Starts vsftpd on 127.0.0.1 in a fresh temporary folder and writes an env file.
#   start.sh --env FILE [--variant tls|implicit|wrongname|slow|pasv-bad]... [--timeout S]
# tls: explicit TLS offered (not forced); implicit: TLS from the first byte; wrongname: TLS
# with a certificate for another name; slow: 256 KiB/s per transfer; pasv-bad: PASV replies
# name 127.0.0.9. The protocol log (log_ftp_protocol) is LOG_DIR/vsftpd.log.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=vsftpd-start
. "$peers/lib/common.sh"
. "$peers/lib/ftp.sh"

ftp_peer_args "$@"
[ "$(id -u)" -eq 0 ] || peer_die "must run as root"
vsftpd=${BH_VSFTPD:-$(ftp_server_binary vsftpd)}

ftp_peer_begin vsftpd
mkdir -p "$T/log" "$T/empty" "$T/root"
ftp_account || peer_die "no test account"
ftp_seed "$T/root" "$FTP_USER"
# Anonymous logins see a folder nobody may write (vsftpd insists).
mkdir -p "$T/anon" && printf 'hello anonymous\n' >"$T/anon/readme.txt"

tls=NO implicit=NO cert=good rate=0 pasv=127.0.0.1
for v in "${variants[@]}"; do
  case "$v" in
    tls) tls=YES ;;
    implicit) tls=YES implicit=YES ;;
    wrongname) tls=YES cert=wrong ;;
    slow) rate=262144 ;;
    pasv-bad) pasv=127.0.0.9 ;;
    *) peer_die "unknown variant $v" ;;
  esac
done
ftp_cert "$T" good || peer_die "openssl failed"
ftp_cert "$T" wrong "DNS:elsewhere.invalid" || peer_die "openssl failed"

attempt=0
while :; do
  attempt=$((attempt + 1))
  read -r port p1 < <(peer_free_ports 2) || peer_die "no free ports"
  cat >"$T/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$T/anon
no_anon_password=YES
anon_upload_enable=NO
ftp_username=$FTP_USER
local_enable=YES
write_enable=YES
local_umask=022
force_dot_files=YES
chmod_enable=YES
local_root=$T/root
chroot_local_user=YES
allow_writeable_chroot=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$T/empty
pam_service_name=bhpeer-ftp
pasv_enable=YES
pasv_address=$pasv
pasv_min_port=$p1
pasv_max_port=$((p1 + 15))
connect_from_port_20=NO
port_promiscuous=NO
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$T/log/vsftpd.log
dual_log_enable=NO
syslog_enable=NO
local_max_rate=$rate
ssl_enable=$tls
implicit_ssl=$implicit
allow_anon_ssl=YES
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$T/$cert.pem
rsa_private_key_file=$T/$cert.key
CONF
  "$vsftpd" "$T/vsftpd.conf" </dev/null >>"$T/log/vsftpd.out" 2>&1 &
  pid=$!
  up() {
    kill -0 "$pid" 2>/dev/null || return 2
    local scheme=ftp
    [ "$implicit" = YES ] && scheme=ftps
    timeout 5 curl -s --max-time 4 --cacert "$T/$cert.pem" -k -o /dev/null "$scheme://127.0.0.1:$port/"
  }
  if peer_wait "$timeout" up; then break; fi
  kill -0 "$pid" 2>/dev/null && kill "$pid"
  [ "$attempt" -lt 3 ] || peer_die "vsftpd did not start"
done

printf '%s\n' "$pid" >"$T/vsftpd.pid"
peer_env_put HOST 127.0.0.1
peer_env_put PORT "$port"
peer_env_put PASV_PORT "$p1"
peer_env_put USER "$FTP_USER"
peer_env_put PASSWORD "$FTP_PASSWORD"
peer_env_put ROOT "$T/root"
peer_env_put ANON_ROOT "$T/anon"
peer_env_put CA_FILE "$T/good.pem"
peer_env_put CERT_FILE "$T/$cert.pem"
peer_env_put LOG_DIR "$T/log"
peer_env_put PROTOCOL_LOG "$T/log/vsftpd.log"
peer_env_put PID "$pid"
peer_env_put VARIANTS "${variants[*]}"
ftp_peer_ready
echo "vsftpd ready on 127.0.0.1:$port (${variants[*]:-plain}), pid $pid, env $env_file"
