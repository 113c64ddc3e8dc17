#!/usr/bin/env bash
# Stops a peer that one of the start scripts brought up, whatever state it got to:
# ends its processes by pid, removes its network namespace, its temporary folder and
# finally the env file. Nothing to stop is not an error.
#   stop.sh <env-file>
set -uo pipefail
peers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEER_SCRIPT=peer-stop
# shellcheck source=lib/common.sh
. "$peers/lib/common.sh"

[ $# -eq 1 ] || { echo "usage: $0 <env-file>" >&2; exit 2; }
env_file=$1
[ -f "$env_file" ] || exit 0

dir=$(peer_env_get "$env_file" DIR)
ns=$(peer_env_get "$env_file" NETNS)
# A damaged env file must not make us remove or kill anything that is not ours.
case "$dir" in
  *..* | *[[:space:]]*) peer_die "refusing folder '$dir' from $env_file" ;;
  "" | /*/bhpeer-*) ;;
  *) peer_die "refusing folder '$dir' from $env_file" ;;
esac
case "$ns" in
  "" | bhpeer-*) ;;
  *) peer_die "refusing namespace '$ns' from $env_file" ;;
esac

rc=0
peer_kill_ours "$dir" "$ns" || rc=1
if [ -n "$ns" ] && ip netns list | awk '{print $1}' | grep -qxF "$ns"; then
  ip netns del "$ns" || { peer_log "could not remove namespace $ns"; rc=1; }
fi
if [ -n "$dir" ] && [ -d "$dir" ]; then
  rm -rf -- "$dir" || { peer_log "could not remove $dir"; rc=1; }
fi
[ "$rc" -eq 0 ] && rm -f -- "$env_file"
exit "$rc"
