# The common steps and checks of the window's black-box checks, sourced by app/blackbox_test.sh
# (the Qt window) and app/win32/blackbox_test.sh (the Win32 window under wine): the tools they
# need, a scratch folder that is cleaned up with whatever the check started, a virtual X display,
# the "Teminado..." box answered with Enter, the program's end, and what the database holds
# before the run and must hold after it.

# Exits 77 (skipped) when one of the tools is missing, or fails under CI=true.
blackbox_need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      if [[ "${CI:-}" == "true" ]]; then echo "FAIL: $tool is missing" >&2; exit 1; fi
      echo "SKIP: $tool is missing"; exit 77
    fi
  done
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# Makes the scratch folder $work (named after $1). On exit the program ($app_pid) is killed,
# blackbox_on_exit runs when the check defines it, then the display goes and the folder with it.
blackbox_begin() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  app_pid=
  xvfb_pid=
  trap blackbox_finish EXIT
}

blackbox_finish() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  declare -F blackbox_on_exit >/dev/null && blackbox_on_exit
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}

# Starts Xvfb on a free display number (no lock file and no socket) and exports DISPLAY.
blackbox_start_display() {
  local display= n
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
  done
  [[ -n "$display" ]] || fail "no free X display number"
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
  for _ in $(seq 1 100); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
}

# Waits up to a minute for the message box that ends the run and answers it with Enter: the
# first window that `xdotool search` finds with the given arguments, other than the one given
# with --except. The program ($app_pid, its output in $work/app.log) must still be running.
blackbox_accept_message_box() {
  local box= except=none
  if [[ "$1" == "--except" ]]; then except=$2; shift 2; fi
  for _ in $(seq 1 600); do
    box=$(xdotool search "$@" 2>/dev/null | grep -vx "$except" | head -1) || true
    [[ -n "$box" ]] && break
    kill -0 "$app_pid" 2>/dev/null ||
      fail "the program ended before its message: $(cat "$work/app.log")"
    sleep 0.1
  done
  [[ -n "$box" ]] || fail "no message box after the run"
  xdotool windowfocus --sync "$box"
  xdotool key --clearmodifiers Return
}

# Waits up to 30 s for the program to end, which it must do with status 0.
blackbox_wait_for_end() {
  local ended= status=0
  for _ in $(seq 1 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
  done
  [[ -n "$ended" ]] || fail "the program did not end after the message"
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "the program ended with status $status: $(cat "$work/app.log")"
}

# The run rebuilds the products of the kinds AC and MP. Reads from the database $1 what the
# run starts from: highest (the tax table's highest key), products (the products of those
# kinds) and deleted (their tax rows, which the run deletes).
blackbox_read_before() {
  highest=$(sqlite3 "$1" "SELECT max(imposto_produto) FROM IMPOSTOS_PRODUTOS")
  products=$(sqlite3 "$1" "SELECT count(*) FROM produtos WHERE tipo_prod IN ('AC','MP')")
  deleted=$(sqlite3 "$1" "SELECT count(*) FROM IMPOSTOS_PRODUTOS i JOIN produtos p
    ON p.produto = i.produto WHERE p.tipo_prod IN ('AC','MP')")
}

# Fails unless the database $1 holds, after the run, $2 tax rows for each product of the kinds,
# with keys drawn above the old highest one, and the states and rates $3 ("PR=18 RJ=12 SP=18":
# each state of the grid with its rate, in the order of the states).
blackbox_check_rebuilt() {
  local rows rates
  rows=$(sqlite3 "$1" "SELECT count(*), min(imposto_produto), max(imposto_produto)
    FROM IMPOSTOS_PRODUTOS i JOIN produtos p ON p.produto = i.produto
    WHERE p.tipo_prod IN ('AC','MP')")
  [[ "$rows" == "$(($2 * products))|$((highest + 1))|$((highest + $2 * products))" ]] ||
    fail "tax rows after the run: $rows"
  rates=$(sqlite3 "$1" "SELECT group_concat(estado || '=' || al_icms, ' ') FROM
    (SELECT DISTINCT estado, al_icms FROM IMPOSTOS_PRODUTOS i JOIN produtos p USING (produto)
     WHERE p.tipo_prod IN ('AC','MP') ORDER BY estado)")
  [[ "$rates" == "$3" ]] || fail "rates after the run: $rates"
}
