#!/usr/bin/env bash
# Black-box check of the built program under a virtual X display: a copy of the program on a
# fresh demo database, a press of its button, "Teminado..." accepted; then the process must end,
# the tax table must be rebuilt and the day's log file must hold the run's records.
# Usage: blackbox_test.sh [--home DIR] <norvale-impostos> <demo.sql>. With --home the program
# runs where it is installed, with NORVALE_HOME=DIR, on DIR's NORVALE.db (made from demo.sql
# when missing) and DIR's aliases.ini if there is one, and leaves DIR with its logs. Exits 77
# (skipped) when Xvfb or xdotool is missing, except under CI=true.
set -euo pipefail
home=
if [[ $1 == --home ]]; then
  home=$2
  shift 2
fi
program=$1
demo_sql=$2

source "$(dirname "$0")/blackbox_lib.sh"
blackbox_need_tools Xvfb xdotool sqlite3
blackbox_begin norvale-blackbox

if [[ -n $home ]]; then
  export NORVALE_HOME=$home
  data=$home
else
  # The program looks for NORVALE.db and writes logs/ beside itself: give it a folder of its own.
  cp "$program" "$work/norvale-impostos"
  program=$work/norvale-impostos
  data=$work
fi
[[ -e "$data/NORVALE.db" ]] || sqlite3 "$data/NORVALE.db" <"$demo_sql" >/dev/null
blackbox_read_before "$data/NORVALE.db"

blackbox_start_display
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/xdg}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"

"$program" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Form2$' | head -1) ||
  fail "the window did not appear: $(cat "$work/app.log")"
xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers alt+e

# The run ends with the modal "Teminado..." box, a second window of the process.
blackbox_accept_message_box --except "$win" --onlyvisible --pid "$app_pid"
blackbox_wait_for_end

# Three rows (SP 18, RJ 12, PR 18) per product, keys drawn above the old highest one.
blackbox_check_rebuilt "$data/NORVALE.db" 3 "PR=18 RJ=12 SP=18"

log=$(ls "$data"/logs/*/NORVALE.IMPOSTOS_PRODUTOS.log 2>/dev/null | head -1)
[[ -n "$log" ]] || fail "no log file under $data/logs"
records=$(wc -l <"$log")
[[ $records -eq $((deleted + 3 * products)) ]] ||
  fail "log records: $records, expected $((deleted + 3 * products))"
grep -Eq $'^d[0-9]{21};IMPOSTO_PRODUTO=[0-9]+\r$' "$log" ||
  fail "no well-formed delete record: $(head -3 "$log")"
last=$(tail -1 "$log")
[[ "$last" =~ ^i[0-9]{4}([0-9]{10})([0-9]{7})\;IMPOSTO_PRODUTO=([0-9]+)$'\r'$ ]] ||
  fail "last record: $last"
[[ "${BASH_REMATCH[3]}" == "$((highest + 3 * products))" ]] ||
  fail "last record's key: $last"
[[ $((10#${BASH_REMATCH[1]})) -eq $((products - 1)) ]] || fail "last record's counter: $last"
echo "OK: $products products rebuilt, $records records in $(basename "$(dirname "$log")")/$(basename "$log")"
