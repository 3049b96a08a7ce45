#!/usr/bin/env bash
# Black-box check of the Windows program under wine on a virtual X display, driven from the
# keyboard as a user would: a copy of the program on a fresh demo database, a rate changed and a
# row added in the grid, Alt+E, "Teminado..." answered with Enter; then the process must end,
# the tax table must be rebuilt and the day's log file under logs\yyyymmdd\ must hold the run's
# records byte for byte (the time of each record aside, which must be the time of the run).
# The program runs three times, in a folder of its own each: one named in plain letters, one
# as Brazilian users name theirs ("Área de Trabalho/Impostos São Paulo"), and one whose letters
# no ANSI code page holds ("Łódź Документы"); each time it must find its NORVALE.db there and
# write its logs there. When a fourth program is given, the window's in-process tests, they run
# first on the same display.
# Usage: blackbox_test.sh <norvale-impostos.exe> <demo.sql> <wine prefix> [<app_win32_test.exe>
#        [<zip>]]
# Given the zip that users receive (scripts/build-windows makes it), the accented folder's run is
# of the zip's own program, demo database and example aliases.ini, unpacked there.
# The wine prefix is the test's own (made at its first run, about 20 s): wine's desktop process
# serves one display for the life of its server, so the windows get a server of their own,
# started on the virtual display and ended with the test. Exits 77 (skipped) when Xvfb,
# xdotool, sqlite3 or wine is missing, except under CI=true.
set -euo pipefail
program=$1
demo_sql=$2
export WINEPREFIX=$3
window_test=${4:-}
zip=${5:-}

source "$(dirname "$0")/../blackbox_lib.sh"
blackbox_need_tools Xvfb xdotool sqlite3 wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
blackbox_begin norvale-wine-blackbox
wine_started=
blackbox_on_exit() { [[ -n "$wine_started" ]] && wineserver -k 2>/dev/null || true; }

blackbox_start_display

# Every wine process of the test, and so wine's server and desktop, start on this display.
# Without a window manager wine waits two seconds for one to let go of every window it hides;
# as unmanaged windows they go at once. Keys still reach the window that xdotool focuses.
mkdir -p "$WINEPREFIX"
wine_started=1
timeout 120 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  </dev/null >"$work/wine-setup.log" 2>&1 ||
  fail "wine could not set up its prefix $WINEPREFIX: $(tail -5 "$work/wine-setup.log")"

if [[ -n "$window_test" ]]; then
  wine "$window_test" >"$work/window_test.log" 2>&1 ||
    { cat "$work/window_test.log"; fail "the window's in-process tests failed"; }
  grep -E '^\[  PASSED  \]' "$work/window_test.log"
  # Rates under a locale that writes them with a comma (wine takes the user's locale from the
  # environment).
  LC_ALL=pt_BR.UTF-8 NORVALE_DECIMAL_SEPARATOR=, wine "$window_test" \
    --gtest_filter='*DecimalSeparator*' >"$work/window_test.log" 2>&1 ||
    { cat "$work/window_test.log"; fail "the rates under a comma locale"; }
  grep -E '^\[  PASSED  \]' "$work/window_test.log"
fi

# One start of the program in the folder $1 (below the scratch folder), from its demo database
# to the checked log.
check_program_in() {
  local dir=$work/$1
  # The program looks for NORVALE.db and writes logs\ beside itself: give it a folder of its own.
  mkdir -p "$dir"
  if [[ -n "${2:-}" ]]; then
    (cd "$dir" && cmake -E tar xf "$2") || fail "cannot unpack $2"
    dir=$(echo "$dir"/norvale-*-windows-x64)
    [[ -f "$dir/norvale-impostos.exe" && -f "$dir/aliases.ini" && -f "$dir/LEIA-ME.txt" ]] ||
      fail "the zip lacks a file: $(ls "$dir")"
  else
    cp "$program" "$dir/norvale-impostos.exe"
    sqlite3 "$dir/NORVALE.db" <"$demo_sql" >/dev/null
  fi
  blackbox_read_before "$dir/NORVALE.db"

  # The log the run must write, with "hhnn" for each record's time: per product (in the order
  # the products query reads them) one delete record per tax row it has (by key) and four insert
  # records (the grid's rows SP 18, RJ 12, PR 20, MG 7) with keys above the old highest one; one
  # statement group per product, one sequence over the whole run.
  sqlite3 -separator ' ' "$dir/NORVALE.db" "SELECT p.produto, (SELECT group_concat(k, ' ') FROM
    (SELECT imposto_produto AS k FROM IMPOSTOS_PRODUTOS i WHERE i.produto = p.produto
     ORDER BY imposto_produto)) FROM produtos p WHERE p.tipo_prod IN ('AC','MP') ORDER BY p.produto" |
    awk -v key="$highest" '{
      for (i = 2; i <= NF; ++i) printf "dhhnn%010d%07d;IMPOSTO_PRODUTO=%d\r\n", NR - 1, seq++, $i
      for (i = 0; i < 4; ++i) printf "ihhnn%010d%07d;IMPOSTO_PRODUTO=%d\r\n", NR - 1, seq++, ++key
    }' >"$dir/expected.log"

  day_before=$(date +%Y%m%d)
  time_before=$(date +%H%M)
  (cd "$dir" && exec wine norvale-impostos.exe) >"$work/app.log" 2>&1 &
  app_pid=$!
  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Form2$' | head -1) ||
    fail "the window did not appear: $(cat "$work/app.log")"
  xdotool windowfocus --sync "$win"
  # The button has the focus; Tab leads to the grid's first state cell. PR's rate becomes 20
  # (Enter in the rate column moves to the next row's state cell), MG 7 is written in the empty
  # row (Enter there closes the state cell's editor), and Enter in its rate adds a row.
  xdotool key --clearmodifiers Tab Right Down Down
  xdotool type 20
  xdotool key Return
  xdotool type MG
  xdotool key Return Right
  xdotool type 7
  xdotool key Return
  xdotool key --clearmodifiers alt+e

  # The run ends with the modal "Teminado..." box, a window of its own.
  blackbox_accept_message_box --onlyvisible --name '^Norvale impostos$'
  blackbox_wait_for_end
  day_after=$(date +%Y%m%d)
  time_after=$(date +%H%M)

  # Four rows per product, keys drawn above the old highest one; the products of other kinds
  # keep theirs.
  blackbox_check_rebuilt "$dir/NORVALE.db" 4 "MG=7 PR=20 RJ=12 SP=18"
  others=$(sqlite3 "$dir/NORVALE.db" "SELECT count(*) FROM IMPOSTOS_PRODUTOS i JOIN produtos p
    USING (produto) WHERE p.tipo_prod NOT IN ('AC','MP') AND i.imposto_produto <= $highest")
  expected_others=$(sqlite3 "$dir/NORVALE.db" "SELECT 2 * count(*) FROM produtos
    WHERE tipo_prod NOT IN ('AC','MP') AND produto % 3 = 0")
  [[ "$others" == "$expected_others" ]] || fail "rows of other kinds: $others, not $expected_others"

  # The day's folder, and the log in it byte for byte.
  days=$(cd "$dir/logs" && ls -d [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9] 2>/dev/null || true)
  [[ "$days" == "$day_before" || "$days" == "$day_after" ]] ||
    fail "day folders under logs: '$days', expected $day_before"
  log=$dir/logs/$days/NORVALE.IMPOSTOS_PRODUTOS.log
  [[ -f "$log" ]] || fail "no log file $log: $(ls -R "$dir/logs")"
  sed -E 's/^(.)[0-9]{4}/\1hhnn/' "$log" >"$dir/actual.log"
  cmp -s "$dir/expected.log" "$dir/actual.log" ||
    fail "log differs from what the run must write:" \
      "$(diff "$dir/expected.log" "$dir/actual.log" | head -5)"
  # Every record's time is the run's (a run across midnight is not checked).
  if [[ "$time_after" > "$time_before" || "$time_after" == "$time_before" ]]; then
    while read -r hhnn; do
      [[ ! "$hhnn" < "$time_before" && ! "$hhnn" > "$time_after" ]] ||
        fail "record time $hhnn outside the run ($time_before-$time_after)"
    done < <(cut -c2-5 "$log" | sort -u)
  fi
  [[ -z "$(ls -A "$dir/logs/journal" 2>/dev/null)" ]] ||
    fail "a journal stays in $dir/logs/journal"
  echo "OK: $products products rebuilt under wine in $1," \
    "$(wc -l <"$log") records in $days/$(basename "$log")"
}

# Wine reads the Unix file names as UTF-8.
export LC_ALL=C.UTF-8
check_program_in "plain"
if [[ -n "$zip" && -f "$zip" ]]; then
  check_program_in "Área de Trabalho/Impostos São Paulo" "$zip"
else
  [[ -z "$zip" || "${CI:-}" != "true" ]] || fail "no zip $zip (scripts/build-windows makes it)"
  check_program_in "Área de Trabalho/Impostos São Paulo"
fi
check_program_in "Łódź Документы"
