# shellcheck shell=bash
# Shared helpers for the peer start/stop scripts. Sourced, never run.
# Every wait here is bounded; every process is ended by pid.

PEER_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

peer_log() { printf '%s: %s\n' "${PEER_SCRIPT:-peer}" "$*" >&2; }
peer_die() { peer_log "error: $*"; exit 1; }

# peer_wait <seconds> <command...>: polls until the command succeeds; 1 on timeout.
peer_wait() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# Random hex of the given length (short enough for an LM hash when used as a password).
peer_hex() { od -An -N32 -tx1 /dev/urandom | tr -d ' \n' | cut -c1-"$1"; }

# peer_mktemp <kind>: a fresh folder that the server's unprivileged user can traverse.
peer_mktemp() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/bhpeer-$1.XXXXXX") || return 1
  chmod 0755 "$dir" && printf '%s\n' "$dir"
}

# True when nothing listens on the TCP port (host namespace).
peer_port_free() { [ -z "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

# peer_free_ports <n>: n distinct free ports below the ephemeral range, so outgoing
# connections of other tests do not take them between the choice and the bind.
peer_free_ports() {
  local n=$1 tries=0 p out=()
  while [ ${#out[@]} -lt "$n" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 200 ] && return 1
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
    [[ " ${out[*]} " == *" $p "* ]] && continue
    peer_port_free "$p" && out+=("$p")
  done
  printf '%s\n' "${out[*]}"
}

# peer_tcp_open <host> <port> [netns]: one bounded connection attempt.
peer_tcp_open() {
  local pre=()
  [ -n "${3:-}" ] && pre=(ip netns exec "$3")
  # shellcheck disable=SC2016
  "${pre[@]}" timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$2" 2>/dev/null
}

# peer_ensure_user <name>: a system account without home or login, made once.
# Serialised because parallel fixtures may create it at the same moment.
peer_ensure_user() {
  mkdir -p /run/lock || return 1
  id -u "$1" >/dev/null 2>&1 && return 0
  (
    flock -w 20 9 || exit 1
    id -u "$1" >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin "$1"
  ) 9>/run/lock/bhpeer-useradd.lock
}

# The env file is written as the start goes on, so a stop after a crash or a
# timeout still finds the folder, the namespace and the processes.
peer_env_init() { : >"$PEER_ENV" && chmod 0600 "$PEER_ENV"; }
peer_env_put() { printf '%s=%s\n' "$1" "$2" >>"$PEER_ENV"; }

# peer_env_get <file> <key>: the last value written for the key.
peer_env_get() {
  local line val=""
  while IFS= read -r line || [ -n "$line" ]; do
    [ "${line%%=*}" = "$2" ] && val=${line#*=}
  done <"$1"
  printf '%s\n' "$val"
}

# peer_show_logs <dir>: the tail of every log file, for a failed start.
peer_show_logs() {
  local f
  [ -d "$1" ] || return 0
  while IFS= read -r f; do
    [ -s "$f" ] || continue
    printf '\n----- %s (last 60 lines) -----\n' "$f" >&2
    tail -n 60 "$f" >&2
  done < <(find "$1" -type f | sort)
}

# Our processes: those that name our temporary folder on their command line (every server
# is started with its config file in there), those inside our namespace, and all their
# descendants. Zombies are left to their parents.
peer_our_pids() { # <dir> <netns>
  local dir=$1 ns=$2 p line rest state ppid args
  local -A parent=() mine=()
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = "$$" ] || [ "$p" = "${BASHPID:-$$}" ] && continue
    read -r line 2>/dev/null <"/proc/$p/stat" || continue
    rest=${line##*) }
    state=${rest%% *}
    [ "$state" = Z ] && continue
    ppid=${rest#* }; ppid=${ppid%% *}
    parent[$p]=$ppid
    if [ -n "$dir" ]; then
      mapfile -d "" args 2>/dev/null <"/proc/$p/cmdline" || continue
      [[ "${args[*]:-}" == *"$dir/"* ]] && mine[$p]=1
    fi
  done
  if [ -n "$ns" ] && ip netns list 2>/dev/null | awk '{print $1}' | grep -qxF "$ns"; then
    for p in $(ip netns pids "$ns" 2>/dev/null); do
      [ -n "${parent[$p]:-}" ] && mine[$p]=1
    done
  fi
  local grew=1
  while [ "$grew" -eq 1 ]; do
    grew=0
    for p in "${!parent[@]}"; do
      if [ -z "${mine[$p]:-}" ] && [ -n "${mine[${parent[$p]}]:-}" ]; then
        mine[$p]=1; grew=1
      fi
    done
  done
  [ ${#mine[@]} -gt 0 ] && printf '%s\n' "${!mine[@]}"
  return 0
}

# peer_kill_ours <dir> <netns>: TERM, a bounded wait, then KILL. 1 if any survive.
# Also waits a little for the ended ones to be reaped, so that a process listing right
# after a stop shows no zombies of ours.
peer_kill_ours() {
  local pids sig limit deadline all="" p
  for sig in TERM KILL; do
    pids=$(peer_our_pids "$1" "$2")
    [ -z "$pids" ] && break
    all="$all $pids"
    # shellcheck disable=SC2086
    kill -s "$sig" $pids 2>/dev/null || true
    limit=10; [ "$sig" = KILL ] && limit=5
    deadline=$((SECONDS + limit))
    while [ "$SECONDS" -lt "$deadline" ]; do
      [ -z "$(peer_our_pids "$1" "$2")" ] && break 2
      sleep 0.2
    done
  done
  pids=$(peer_our_pids "$1" "$2")
  if [ -n "$pids" ]; then
    peer_log "processes still alive: ${pids//$'\n'/ }"
    return 1
  fi
  deadline=$((SECONDS + 5))
  for p in $all; do
    while [ -e "/proc/$p" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  done
  return 0
}

# peer_begin <env-file> <kind>: how every start script begins. What an earlier run with the
# same env file left is stopped first; the env file starts empty; the peer's folder is made
# (T, written as DIR at once); and an exit before `ready=1` prints the logs under $T/log,
# stops whatever was started and ends the script with 1.
peer_begin() {
  bash "$PEER_HOME/stop.sh" "$1" || peer_die "could not clean up the earlier peer of $1"
  mkdir -p "$(dirname "$1")"
  PEER_ENV=$1
  peer_env_init
  T="" ready=0
  trap peer_on_exit EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  T=$(peer_mktemp "$2") || peer_die "no temporary folder"
  peer_env_put KIND "$2"
  peer_env_put DIR "$T"
}

peer_on_exit() {
  local rc=$?
  [ "${ready:-0}" -eq 1 ] && return 0
  peer_log "start failed (exit $rc)"
  [ -n "${T:-}" ] && peer_show_logs "$T/log"
  bash "$PEER_HOME/stop.sh" "$PEER_ENV" >&2 || true
  exit 1
}
