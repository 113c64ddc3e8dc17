#!/usr/bin/env bash
# Starts a Samba smbd speaking SMB1 only, in a fresh temporary folder, and writes the
# connection facts to an env file (KEY=VALUE lines; READY=1 comes last).
#
#   start.sh --env FILE [--netns] [--variant NAME]... [--global 'opt = val']...
#            [--share 'opt = val']... [--dfs-link NAME=TARGET]... [--seed DIR]...
#            [--user NAME] [--share-name NAME] [--timeout SECONDS] [--many-shares N]
#            [--extra-share 'NAME[|opt = val]...']...
#
# Loopback (default): 127.0.0.1, two free TCP ports chosen now; PORT is used like 445
# (direct), NBSS_PORT like 139 (NetBIOS session first).
# --netns: a network namespace of its own with a veth pair (10.231.7.1 server end,
# 10.231.7.2 the other), smbd on the real ports 445/139 and nmbd on the veth end.
#
# Variants: signing (mandatory), ntlmv1, lanman (LM too), small-xmit (4096),
# large-xmit (65535), dfs (a DFS root share "dfs" whose link "link" points at the share),
# smb2only (SMB2 and later only: an SMB1 client is refused at its negotiate).
# --many-shares N adds N read-only shares bulk001.. on the same folder, each with a 60-character
# comment, so that a share listing needs several DCE/RPC fragments.
# --extra-share adds a read-only share NAME on the same folder with the options given after "|".
# --global/--share lines come after the defaults and the variants, so they win.
#
# Stop with ../stop.sh FILE. A failed start prints the server logs, cleans up and exits 1.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(dirname "$here")
PEER_SCRIPT=samba-start
# shellcheck source=../lib/common.sh
. "$peers/lib/common.sh"

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

env_file="" netns=0 many=0 user=smbtest share=share timeout=${BH_PEER_START_TIMEOUT:-20}
variants=() gopts=() sopts=() links=() seeds=() extras=()
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=${2:?}; shift 2 ;;
    --netns) netns=1; shift ;;
    --variant) variants+=("${2:?}"); shift 2 ;;
    --global) gopts+=("${2:?}"); shift 2 ;;
    --share) sopts+=("${2:?}"); shift 2 ;;
    --dfs-link) links+=("${2:?}"); shift 2 ;;
    --seed) seeds+=("${2:?}"); shift 2 ;;
    --user) user=${2:?}; shift 2 ;;
    --share-name) share=${2:?}; shift 2 ;;
    --timeout) timeout=${2:?}; shift 2 ;;
    --many-shares) many=${2:?}; shift 2 ;;
    --extra-share) extras+=("${2:?}"); shift 2 ;;
    -h | --help) usage ;;
    *) peer_log "unknown argument: $1"; usage ;;
  esac
done
[ -n "$env_file" ] || usage
[[ "$timeout" =~ ^[0-9]+$ ]] && [ "$timeout" -gt 0 ] && [ "$timeout" -le 300 ] || peer_die "--timeout must be 1..300"
[[ "$user" =~ ^[a-z_][a-z0-9_-]{0,30}$ ]] || peer_die "bad user name '$user'"
[[ "$share" =~ ^[A-Za-z0-9_-]{1,64}\$?$ ]] || peer_die "bad share name '$share'"
[[ "$many" =~ ^[0-9]+$ ]] && [ "$many" -le 999 ] || peer_die "--many-shares must be 0..999"
for s in "${seeds[@]}"; do [ -d "$s" ] || peer_die "--seed $s is not a folder"; done
for e in "${extras[@]}"; do [[ "${e%%|*}" =~ ^[A-Za-z0-9_.-]{1,64}[$]?$ ]] || peer_die "bad --extra-share name in '$e'"; done

need=(smbd smbpasswd smbclient ss timeout flock useradd runuser)
[ "$netns" -eq 1 ] && need+=(nmbd nmblookup ip)
for c in "${need[@]}"; do
  command -v "$c" >/dev/null || peer_die "$c is missing (Debian packages: samba smbclient iproute2)"
done
[ "$(id -u)" -eq 0 ] || peer_die "must run as root (smbd, useradd, namespaces)"

netbios=BHPEER workgroup=BHTEST
dfs_share="" dfs_link=""
extra_global=()
for v in "${variants[@]}"; do
  case "$v" in
    signing) extra_global+=("server signing = mandatory") ;;
    ntlmv1) extra_global+=("ntlm auth = ntlmv1-permitted") ;;
    lanman) extra_global+=("ntlm auth = ntlmv1-permitted" "lanman auth = yes") ;;
    small-xmit) extra_global+=("max xmit = 4096") ;;
    large-xmit) extra_global+=("max xmit = 65535") ;;
    dfs) dfs_share=dfs dfs_link=link ;;
    smb2only) extra_global+=("server min protocol = SMB2_02" "server max protocol = SMB3") ;;
    *) peer_die "unknown variant '$v' (signing ntlmv1 lanman small-xmit large-xmit dfs smb2only)" ;;
  esac
done
[ ${#links[@]} -gt 0 ] && dfs_share=dfs
for l in "${links[@]}"; do
  [[ "$l" =~ ^[A-Za-z0-9_.-]+=[^/[:space:]]+$ ]] || peer_die "--dfs-link wants NAME=HOST\\SHARE[\\PATH], got '$l'"
done

peer_begin "$env_file" samba
mkdir -p "$T"/{private,lock,state,cache,pid,log,ncalrpc,share}
chmod 0700 "$T/private"

peer_ensure_user "$user" || peer_die "could not create the account $user"
group=$(id -gn "$user")
password=$(peer_hex 12) # 12 characters: an LM hash can still be stored

cp -R "$peers/../fixtures/peers/samba/share/." "$T/share/"
for s in "${seeds[@]}"; do cp -R "$s/." "$T/share/"; done
chown -R "$user:$group" "$T/share"
runuser -u "$user" -- test -r "$T/share/hello.txt" ||
  peer_die "$user cannot read $T/share (a parent of ${TMPDIR:-/tmp} is closed to other users?)"

in_ns=() ns=""
if [ "$netns" -eq 1 ]; then
  ns=bhpeer-$$-$(peer_hex 6)
  peer_env_put NETNS "$ns"
  host=10.231.7.1 client=10.231.7.2
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add va type veth peer name vb
  ip -n "$ns" addr add "$host/24" dev va
  ip -n "$ns" addr add "$client/24" dev vb
  ip -n "$ns" link set va up
  ip -n "$ns" link set vb up
  in_ns=(ip netns exec "$ns")
  interfaces=va
else
  host=127.0.0.1 client=127.0.0.1
  interfaces=127.0.0.1/8
fi

if [ -n "$dfs_share" ]; then
  mkdir -p "$T/$dfs_share"
  extra_global+=("host msdfs = yes")
  [ -n "$dfs_link" ] && ln -s "msdfs:$host\\$share" "$T/$dfs_share/$dfs_link"
  for l in "${links[@]}"; do ln -s "msdfs:${l#*=}" "$T/$dfs_share/${l%%=*}"; done
fi

write_conf() { # <ports>
  {
    cat <<EOF
[global]
  netbios name = $netbios
  workgroup = $workgroup
  server string = bramblehouse test peer
  server role = standalone server
  server min protocol = NT1
  server max protocol = NT1
  smb ports = $1
  interfaces = $interfaces
  bind interfaces only = yes
  private dir = $T/private
  lock directory = $T/lock
  state directory = $T/state
  cache directory = $T/cache
  pid directory = $T/pid
  ncalrpc dir = $T/ncalrpc
  log file = $T/log/log.%m
  log level = 1
  max log size = 0
  passdb backend = tdbsam:$T/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
  usershare max shares = 0
  dns proxy = no
EOF
    for o in "${extra_global[@]}" "${gopts[@]}"; do printf '  %s\n' "$o"; done
    printf '\n[%s]\n  path = %s\n  read only = no\n  create mask = 0644\n  directory mask = 0755\n' "$share" "$T/share"
    for o in "${sopts[@]}"; do printf '  %s\n' "$o"; done
    for ((i = 1; i <= many; i++)); do
      printf '\n[bulk%03d]\n  path = %s\n  read only = yes\n  comment = bulk share %03d with a comment long enough to fill a fragment\n' \
        "$i" "$T/share" "$i"
    done
    for e in "${extras[@]}"; do
      printf '\n[%s]\n  path = %s\n  read only = yes\n' "${e%%|*}" "$T/share"
      if [[ "$e" == *"|"* ]]; then tr '|' '\n' <<<"${e#*|}" | sed 's/^ */  /'; fi
    done
    if [ -n "$dfs_share" ]; then
      printf '\n[%s]\n  path = %s\n  msdfs root = yes\n  read only = yes\n' "$dfs_share" "$T/$dfs_share"
    fi
  } >"$T/smb.conf"
}

auth=$T/client.auth
printf 'username = %s\npassword = %s\ndomain = %s\n' "$user" "$password" "$workgroup" >"$auth"
chmod 0600 "$auth"
smbclient_nt1=(--option=clientminprotocol=NT1 --option=clientmaxprotocol=NT1)
# The readiness listing speaks what the server speaks.
for v in "${variants[@]}"; do
  [ "$v" = smb2only ] && smbclient_nt1=(--option=clientminprotocol=SMB2_02 --option=clientmaxprotocol=SMB3)
done

listed() { # <port>
  # Whole output first: a long share list must not be cut off by grep leaving early.
  local out
  out=$("${in_ns[@]}" timeout 5 smbclient -g -L "//$host" -p "$1" -A "$auth" "${smbclient_nt1[@]}" 2>/dev/null || true)
  grep -qxF "Disk|$share|" <<<"$out"
}

# smbd_up <port> <nbss-port>: 0 ready, 1 failed, 2 a port was taken meanwhile.
smbd_up() {
  local deadline=$((SECONDS + timeout)) pid=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -qs "Address already in use" "$T"/log/log.smbd && return 2
    [ -z "$pid" ] && pid=$(cat "$T/pid/smbd.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill -0 "$pid" 2>/dev/null || { peer_log "smbd ($pid) exited"; return 1; }
      if peer_tcp_open "$host" "$1" "$ns" && peer_tcp_open "$host" "$2" "$ns" && listed "$1"; then
        smbd_pid=$pid
        return 0
      fi
    fi
    sleep 0.2
  done
  peer_log "smbd did not answer within ${timeout}s; a last listing says:"
  "${in_ns[@]}" timeout 5 smbclient -g -L "//$host" -p "$1" -A "$auth" "${smbclient_nt1[@]}" 2>&1 | tail -n 5 >&2
  return 1
}

smbd_pid="" attempt=0
while :; do
  attempt=$((attempt + 1))
  if [ "$netns" -eq 1 ]; then
    port=445 nbss=139
  else
    read -r port nbss < <(peer_free_ports 2) || peer_die "no free ports"
  fi
  write_conf "$port $nbss"
  if [ "$attempt" -eq 1 ]; then
    # After the config exists, so that lanman auth (if set) stores the LM hash too.
    printf '%s\n%s\n' "$password" "$password" |
      timeout 20 smbpasswd -c "$T/smb.conf" -s -a "$user" >>"$T/log/smbpasswd.out" 2>&1 ||
      peer_die "smbpasswd failed"
  fi
  timeout "$timeout" "${in_ns[@]}" smbd -D -s "$T/smb.conf" </dev/null >>"$T/log/smbd.out" 2>&1 || peer_die "smbd -D failed"
  set +e
  smbd_up "$port" "$nbss"
  up=$?
  set -e
  [ "$up" -eq 0 ] && break
  [ "$up" -eq 2 ] && [ "$netns" -eq 0 ] && [ "$attempt" -lt 3 ] || peer_die "smbd did not start"
  peer_log "port $port or $nbss was taken meanwhile; trying others"
  peer_kill_ours "$T" "" || peer_die "could not stop the first smbd"
  rm -f "$T"/pid/*.pid
  mv "$T/log/log.smbd" "$T/log/log.smbd.attempt$attempt"
done

nmbd_pid=""
if [ "$netns" -eq 1 ]; then
  timeout "$timeout" "${in_ns[@]}" nmbd -D -s "$T/smb.conf" </dev/null >>"$T/log/nmbd.out" 2>&1 || peer_die "nmbd -D failed"
  names_up() {
    "${in_ns[@]}" timeout 3 nmblookup -s "$T/smb.conf" -A "$host" 2>/dev/null | grep -qE "^[[:space:]]*${netbios}[[:space:]]+<00>"
  }
  peer_wait "$timeout" names_up || peer_die "nmbd did not answer a node status within ${timeout}s"
  nmbd_pid=$(cat "$T/pid/nmbd.pid" 2>/dev/null || true)
  [ -n "$nmbd_pid" ] || peer_die "nmbd wrote no pid file"
fi

peer_env_put MODE "$([ "$netns" -eq 1 ] && echo netns || echo loopback)"
peer_env_put HOST "$host"
peer_env_put CLIENT_ADDR "$client"
peer_env_put PORT "$port"
peer_env_put NBSS_PORT "$nbss"
peer_env_put USER "$user"
peer_env_put PASSWORD "$password"
peer_env_put WORKGROUP "$workgroup"
peer_env_put NETBIOS_NAME "$netbios"
peer_env_put SHARE "$share"
peer_env_put SHARE_DIR "$T/share"
peer_env_put DFS_SHARE "$dfs_share"
peer_env_put DFS_LINK "$dfs_link"
peer_env_put CONF "$T/smb.conf"
peer_env_put AUTH_FILE "$auth"
peer_env_put LOG_DIR "$T/log"
peer_env_put PID_DIR "$T/pid"
peer_env_put PID "$smbd_pid"
peer_env_put NMBD_PID "$nmbd_pid"
peer_env_put VARIANTS "${variants[*]}"
peer_env_put READY 1
ready=1
echo "samba ($([ -n "$ns" ] && echo "netns $ns" || echo loopback)) ready: //$host ports $port/$nbss share $share pid $smbd_pid, env $env_file"
