#!/usr/bin/env bash
# The Debian package as installed: unpacked with dpkg-deb into a clean folder, it must hold
# what a user and an administrator need (both programs, the desktop entry and icon, the man
# pages, the replay's systemd units, the conffiles, the PostgreSQL set-up), its programs must
# find their libraries, and, run from there with NORVALE_HOME naming a data folder as the
# package's desktop entry and service do, the window's black-box check must pass and the nightly
# replay's own command line must bring a branch up to the rebuilt database.
# usage: packaging/deb_test.sh <package.deb>
set -euo pipefail
deb=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d /tmp/norvale-deb.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/install"
dpkg-deb -e "$deb" "$root/control"
inst=$root/install

for path in usr/bin/norvale-impostos usr/bin/norvale-replay \
  usr/share/applications/norvale-impostos.desktop \
  usr/share/icons/hicolor/48x48/apps/norvale-impostos.png \
  usr/share/icons/hicolor/256x256/apps/norvale-impostos.png \
  usr/share/man/man1/norvale-impostos.1.gz usr/share/man/man1/norvale-replay.1.gz \
  lib/systemd/system/norvale-replay.service lib/systemd/system/norvale-replay.timer \
  usr/share/norvale/NORVALE.db usr/share/norvale/demo.sql usr/share/norvale/demo-postgresql.sql \
  usr/share/norvale/pg-create etc/norvale/aliases.ini etc/default/norvale-replay \
  usr/share/doc/norvale-impostos/copyright; do
  found=("$inst"/$path "$inst"/usr/$path)
  [[ -e ${found[0]} || -e ${found[1]} ]] || fail "the package lacks /$path"
done
units=$(dirname "$(ls "$inst"/{usr/,}lib/systemd/system/norvale-replay.service 2>/dev/null | head -1)")
for conffile in /etc/norvale/aliases.ini /etc/default/norvale-replay; do
  grep -qx "$conffile" "$root/control/conffiles" || fail "$conffile is no conffile"
done
# The timer is disabled: nothing in the package enables it.
! grep -q 'systemctl.*enable\|deb-systemd-helper' "$root/control/postinst" ||
  fail "postinst enables the timer"
# aliases.ini, which may hold a password, is readable by root and the group only.
grep -q 'dpkg-statoverride --update --add root norvale 0640 /etc/norvale/aliases.ini' \
  "$root/control/postinst" || fail "postinst leaves aliases.ini readable by all"
desktop-file-validate "$inst/usr/share/applications/norvale-impostos.desktop"
for program in "$inst"/usr/bin/*; do
  missing=$(ldd "$program" | grep 'not found' || true)
  [[ -z $missing ]] || fail "$(basename "$program") lacks libraries: $missing"
done
# Both man pages name the data folder's setting.
for page in norvale-impostos norvale-replay; do
  zcat "$inst/usr/share/man/man1/$page.1.gz" | grep -q NORVALE_HOME ||
    fail "man page $page does not name NORVALE_HOME"
done

# The data folder as the package's postinst makes it: the demo database, the settings.
home=$root/home
mkdir "$home"
cp "$inst/usr/share/norvale/NORVALE.db" "$home/NORVALE.db"
cp "$home/NORVALE.db" "$home/filial.db"  # the branch's first copy
cat >"$home/aliases.ini" <<'INI'
[NORVALE]
engine=sqlite
[FILIAL]
engine=sqlite
path=filial.db
INI
"$src/app/blackbox_test.sh" --home "$home" "$inst/usr/bin/norvale-impostos" \
  "$inst/usr/share/norvale/demo.sql"

# The service's command line, with the package's options, run from the unpacked files.
exec_start=$(sed -n 's/^ExecStart=//p' "$units/norvale-replay.service")
environment=$(sed -n 's/^Environment=//p' "$units/norvale-replay.service")
[[ $environment == "NORVALE_HOME=/var/lib/norvale" ]] || fail "service environment: $environment"
set -a
source "$inst/etc/default/norvale-replay"
set +a
command=${exec_start//\/usr\/bin\//$inst/usr/bin/}
command=${command//\$NORVALE_REPLAY_OPTIONS/$NORVALE_REPLAY_OPTIONS}
out=$(NORVALE_HOME=$home $command 2>&1) || fail "the nightly replay: $command: $out"
[[ $out == *"tables equal:"* ]] || fail "the nightly replay's output: $out"
# The branch holds the rebuilt rows.
[[ $(sqlite3 "$home/filial.db" "SELECT count(*) FROM IMPOSTOS_PRODUTOS") == \
   $(sqlite3 "$home/NORVALE.db" "SELECT count(*) FROM IMPOSTOS_PRODUTOS") ]] ||
  fail "the branch's tax rows differ"
echo "OK: $(basename "$deb") installs, runs the window and the nightly replay"
