#!/usr/bin/env bash
# Starts an Apache httpd with mod_dav as its own instance, in a fresh temporary folder, and
# writes the connection facts to an env file (KEY=VALUE lines; READY=1 comes last).
#
#   start.sh --env FILE [--big N] [--timeout SECONDS]
#
# 127.0.0.1 on two free ports: PORT (HTTP) and TLS_PORT (HTTPS with a self-signed test
# certificate for 127.0.0.1 and localhost, CA_FILE). Collections, all on the same files:
#   /dav     Basic authentication, writable (ROOT_DIR, seeded from tests/fixtures/peers/webdav/root)
#   /digest  Digest authentication (realm "bhdav"), the same files
#   /sp      Basic, and every answer names the server a SharePoint server
#   /ro      Basic, read-only (RO_DIR): only GET, HEAD, OPTIONS and PROPFIND are allowed
#   /big     Basic, BIG_DIR with N files (default 10000)
# One account USER with a new random PASSWORD each run; NETRC is a curl --netrc-file for it.
#
# Stop with ../stop.sh FILE. A failed start prints the server logs, cleans up and exits 1.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=apache-start
# shellcheck source=../lib/common.sh
. "$peers/lib/common.sh"

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

env_file="" big=10000 timeout=${BH_PEER_START_TIMEOUT:-20}
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=${2:?}; shift 2 ;;
    --big) big=${2:?}; shift 2 ;;
    --timeout) timeout=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) peer_log "unknown argument: $1"; usage ;;
  esac
done
[ -n "$env_file" ] || usage
[[ "$timeout" =~ ^[0-9]+$ ]] && [ "$timeout" -gt 0 ] && [ "$timeout" -le 300 ] || peer_die "--timeout must be 1..300"
[[ "$big" =~ ^[0-9]+$ ]] && [ "$big" -le 200000 ] || peer_die "--big must be 0..200000"

for c in apache2 openssl curl ss timeout md5sum; do
  command -v "$c" >/dev/null || peer_die "$c is missing (Debian packages: apache2 apache2-utils openssl curl)"
done
[ "$(id -u)" -eq 0 ] || peer_die "must run as root (apache2 starts as root and runs as www-data)"
id -u www-data >/dev/null 2>&1 || peer_die "the account www-data is missing"
mods=/usr/lib/apache2/modules

peer_begin "$env_file" webdav
mkdir -p "$T"/{run,log,lock,tls,root,ro,big,auth}

user=davtest realm=bhdav
password=$(peer_hex 16)
cp -R "$peers/../fixtures/peers/webdav/root/." "$T/root/"
cp -R "$peers/../fixtures/peers/webdav/ro/." "$T/ro/"
for ((i = 0; i < big; i++)); do printf -v n %05d "$i"; echo "$i" >"$T/big/entry-$n.txt"; done
chown -R www-data:www-data "$T/root" "$T/big" "$T/lock"
chmod -R a+rX "$T/ro"

# Accounts: htpasswd needs the password on its command line, so the files are written here.
salt=$(peer_hex 8)
printf '%s:%s\n' "$user" "$(openssl passwd -apr1 -salt "$salt" -stdin <<<"$password")" >"$T/auth/basic"
printf '%s:%s:%s\n' "$user" "$realm" "$(printf '%s:%s:%s' "$user" "$realm" "$password" | md5sum | cut -d' ' -f1)" \
  >"$T/auth/digest"
chgrp www-data "$T/auth"/* && chmod 0640 "$T/auth"/*
netrc=$T/auth/netrc
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$netrc"
chmod 0600 "$netrc"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/tls/key.pem" -out "$T/tls/cert.pem" -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >"$T/log/openssl.out" 2>&1 ||
  peer_die "openssl could not make the test certificate"

write_conf() { # <http port> <https port>
  local basic
  basic=$(printf '  AuthType Basic\n  AuthName %s\n  AuthBasicProvider file\n  AuthUserFile %s' "$realm" "$T/auth/basic")
  cat >"$T/httpd.conf" <<CONF
ServerRoot /usr/lib/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:$1
Listen 127.0.0.1:$2
PidFile $T/run/httpd.pid
DefaultRuntimeDir $T/run
Mutex file:$T/run default
ErrorLog $T/log/error.log
LogLevel warn
LogFormat "%h %u \"%r\" %>s %b" plain
CustomLog $T/log/access.log plain
User www-data
Group www-data
LoadModule mpm_event_module $mods/mod_mpm_event.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule authn_core_module $mods/mod_authn_core.so
LoadModule authn_file_module $mods/mod_authn_file.so
LoadModule authz_user_module $mods/mod_authz_user.so
LoadModule auth_basic_module $mods/mod_auth_basic.so
LoadModule auth_digest_module $mods/mod_auth_digest.so
LoadModule alias_module $mods/mod_alias.so
LoadModule dav_module $mods/mod_dav.so
LoadModule dav_fs_module $mods/mod_dav_fs.so
LoadModule headers_module $mods/mod_headers.so
LoadModule socache_shmcb_module $mods/mod_socache_shmcb.so
LoadModule ssl_module $mods/mod_ssl.so
DavLockDB $T/lock/DavLock
Timeout 30
KeepAlive On
MaxKeepAliveRequests 0
<Directory />
  AllowOverride None
  Require all denied
</Directory>
Alias /dav $T/root
Alias /digest $T/root
Alias /sp $T/root
Alias /ro $T/ro
Alias /big $T/big
<Directory $T/root>
  Require all granted
</Directory>
<Directory $T/ro>
  Require all granted
</Directory>
<Directory $T/big>
  Require all granted
</Directory>
<Location /dav>
  Dav On
$basic
  Require valid-user
</Location>
<Location /sp>
  Dav On
$basic
  Require valid-user
  Header always set MicrosoftSharePointTeamServices "15.0.0.4420"
</Location>
<Location /big>
  Dav On
$basic
  Require valid-user
</Location>
<Location /digest>
  Dav On
  AuthType Digest
  AuthName $realm
  AuthDigestDomain /digest/
  AuthDigestProvider file
  AuthUserFile $T/auth/digest
  Require valid-user
</Location>
<Location /ro>
  Dav On
$basic
  <RequireAll>
    Require valid-user
    Require method GET HEAD OPTIONS PROPFIND
  </RequireAll>
</Location>
SSLSessionCache shmcb:$T/run/ssl_scache(512000)
<VirtualHost 127.0.0.1:$2>
  SSLEngine on
  SSLCertificateFile $T/tls/cert.pem
  SSLCertificateKeyFile $T/tls/key.pem
</VirtualHost>
CONF
}

answers() { # <port>: the Basic collection answers a PROPFIND
  local code
  code=$(timeout 5 curl -s -o /dev/null -w '%{http_code}' --netrc-file "$netrc" -X PROPFIND -H 'Depth: 0' \
    "http://127.0.0.1:$1/dav/" 2>/dev/null) || return 1
  [ "$code" = 207 ]
}

# up <port> <tls port>: 0 ready, 1 failed, 2 a port was taken meanwhile.
up() {
  local deadline=$((SECONDS + timeout)) pid=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -qs "Address already in use" "$T/log/error.log" "$T/log/apache.out" && return 2
    [ -z "$pid" ] && pid=$(cat "$T/run/httpd.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill -0 "$pid" 2>/dev/null || { peer_log "apache2 ($pid) exited"; return 1; }
      if answers "$1" && peer_tcp_open 127.0.0.1 "$2"; then
        httpd_pid=$pid
        return 0
      fi
    fi
    sleep 0.2
  done
  peer_log "apache2 did not answer within ${timeout}s"
  return 1
}

httpd_pid="" attempt=0
while :; do
  attempt=$((attempt + 1))
  read -r port tls_port < <(peer_free_ports 2) || peer_die "no free ports"
  write_conf "$port" "$tls_port"
  timeout "$timeout" apache2 -f "$T/httpd.conf" -k start </dev/null >>"$T/log/apache.out" 2>&1 || true
  set +e
  up "$port" "$tls_port"
  rc=$?
  set -e
  [ "$rc" -eq 0 ] && break
  [ "$rc" -eq 2 ] && [ "$attempt" -lt 3 ] || peer_die "apache2 did not start"
  peer_log "port $port or $tls_port was taken meanwhile; trying others"
  peer_kill_ours "$T" "" || peer_die "could not stop the first apache2"
  rm -f "$T/run/httpd.pid"
  mv "$T/log/error.log" "$T/log/error.log.attempt$attempt" 2>/dev/null || true
  mv "$T/log/apache.out" "$T/log/apache.out.attempt$attempt" 2>/dev/null || true
done

peer_env_put HOST 127.0.0.1
peer_env_put PORT "$port"
peer_env_put TLS_PORT "$tls_port"
peer_env_put USER "$user"
peer_env_put PASSWORD "$password"
peer_env_put REALM "$realm"
peer_env_put NETRC "$netrc"
peer_env_put CA_FILE "$T/tls/cert.pem"
peer_env_put ROOT_DIR "$T/root"
peer_env_put RO_DIR "$T/ro"
peer_env_put BIG_DIR "$T/big"
peer_env_put BIG_COUNT "$big"
peer_env_put CONF "$T/httpd.conf"
peer_env_put LOG_DIR "$T/log"
peer_env_put PID "$httpd_pid"
peer_env_put READY 1
ready=1
echo "apache2 mod_dav ready: http://127.0.0.1:$port/dav https port $tls_port pid $httpd_pid, env $env_file"
