#!/usr/bin/env bash
# A person adds a connection with bhstore in a terminal (tmux): the password typed at the
# prompt never shows on the screen, the row holds it enciphered, and an interrupt at the
# prompt leaves the terminal echoing again.
#   bhstore_tmux.sh <path of bhstore>
set -euo pipefail
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/bhstore-tmux.XXXXXX")
sock="$work/tmux.sock"
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" || true; }
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; echo "--- screen ---" >&2; screen >&2 || true; exit 1; }
screen() { tmux -S "$sock" capture-pane -p -J -S - -t t; }
type_keys() { tmux -S "$sock" send-keys -t t -l "$1"; }
press() { tmux -S "$sock" send-keys -t t "$@"; }
# wait_for <text>: until the screen shows it, at most 15 s.
wait_for() { wait_lines "$1" 1; }
# wait_lines <text> <n>: until n lines of the screen hold the text.
wait_lines() {
  local i
  for i in $(seq 150); do
    [ "$(screen | grep -cF -- "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "the screen never showed $2 times: $1"
}
# Until the shell waits for input again (its prompt is the last line).
wait_prompt() {
  local i
  for i in $(seq 150); do
    [ "$(screen | sed 's/[[:space:]]*$//' | grep -v '^$' | tail -1)" = '$' ] && return 0
    sleep 0.1
  done
  fail "the shell prompt did not come back"
}
# The exit status a command printed as "<name>=<status>" (the typed line has quotes instead).
status_of() {
  wait_for "$1="
  screen | grep -E "^$1=[0-9]+$" | tail -1 | cut -d= -f2
}

password="Typed-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
tmux -S "$sock" -f /dev/null new-session -d -x 200 -y 50 -s t \
  "env -i PATH=$PATH HOME=$work HISTFILE= TERM=xterm BRAMBLEHOUSE_CONTAINER=$work/group PS1='$ ' bash --noprofile --norc"

type_keys "$bin add smb --name 'Office NAS' --address smb://127.0.0.1/share --user alice --password; echo \"add-exit\"=\$?"
press Enter
wait_for "Password: "
type_keys "$password"
press Enter
[ "$(status_of add-exit)" = 0 ] || fail "add did not succeed"
screen | grep -qF "added Office NAS  [SMB]" || fail "no confirmation"

type_keys "$bin list; echo \"list-exit\"=\$?"
press Enter
[ "$(status_of list-exit)" = 0 ] || fail "list did not succeed"
screen | grep -qF "SMB_PASSWORD_KEY_2 = (set)" || fail "the password is not listed as (set)"
screen | grep -qF "SMB_USER_NAME_KEY = alice" || fail "the user is not listed"
if screen | grep -qF -- "$password"; then fail "the typed password appeared on the screen"; fi

# The row as the main application reads it: the password enciphered with the default key.
db="$work/group/myDoc/db/db.sqlite"
stored=$(sqlite3 "$db" "SELECT value FROM server_props WHERE key='SMB_PASSWORD_KEY_2'")
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
expected=$(printf %s "$password" | openssl enc -aes-128-cbc -K "$(hex 'Qm7@vLr2#pZe!w4T')" -iv "$(hex 'hB5%kN8^yR3&cX6j')" -base64 -A)
[ -n "$stored" ] || fail "no password row"
[ "$stored" != "$password" ] || fail "the password is stored in the clear"
[ "$stored" = "$expected" ] || fail "stored '$stored', expected '$expected'"
[ "$(sqlite3 "$db" "SELECT protocol_type, display_name FROM server_info")" = "3|Office NAS" ] || fail "server_info row"

# Ctrl-C at the prompt: nothing is stored and echo is back on.
type_keys "$bin add ftp --name Other --address 127.0.0.1 --password"
press Enter
wait_lines "Password: " 2
press C-c
wait_prompt
type_keys "echo \"second-exit\"=\$?"
press Enter
[ "$(status_of second-exit)" = 130 ] || fail "the interrupted add did not end by the interrupt"
type_keys "stty -a | tr ' ' '\\n' | grep -x -e echo -e -echo | sed 's/^/state=/'"
press Enter
wait_for "state="
screen | grep -qx "state=echo" || fail "echo is not back on after an interrupt"
[ "$(sqlite3 "$db" "SELECT count(*) FROM server_info")" = "1" ] || fail "the interrupted add stored something"
echo "1 passed, 0 failed"
