#!/usr/bin/env bash
# The PostgreSQL set-up of an installation, as an administrator follows it: scripts/pg-create
# makes a role, its database with the demo tables and a branch's first copy on the test cluster;
# then norvale-replay, pointed with NORVALE_HOME at a folder of its own (as an installed program
# is), finds the PostgreSQL demo equal to the SQLite demo (app/demo.sql), and the branch equal to
# its source. Needs the cluster's superuser: NORVALE_TEST_PG_ADMIN (scripts/pg-cluster).
# usage: pg_demo_test.sh <norvale-replay> <source folder>
set -euo pipefail
replay=$1
src=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
if [[ -z "${NORVALE_TEST_PG_ADMIN:-}" || -z "${NORVALE_TEST_PG:-}" ]]; then
  [[ "${CI:-}" == "true" ]] && fail "NORVALE_TEST_PG_ADMIN is not set under CI"
  echo "SKIP: no PostgreSQL test cluster (NORVALE_TEST_PG_ADMIN)"; exit 77
fi
for word in $NORVALE_TEST_PG_ADMIN; do
  case $word in
    host=*) export PGHOST=${word#host=} ;;
    port=*) export PGPORT=${word#port=} ;;
    user=*) export PGUSER=${word#user=} ;;
  esac
done
port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$NORVALE_TEST_PG")

name=norvale_demo_$$
work=$(mktemp -d /tmp/norvale-pgdemo.XXXXXX)
cleanup() {
  for db in "$name" "${name}_filial"; do
    psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1 || true
  done
  psql -X -q -d postgres -c "DROP ROLE IF EXISTS $name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$src/scripts/pg-create" --role "$name" --database "$name" --branch "${name}_filial" </dev/null ||
  fail "pg-create"
# Without a terminal the script leaves the password to the administrator.
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
psql -X -q -v ON_ERROR_STOP=1 -d postgres -v role="$name" -v pw="$password" \
  <<<"ALTER ROLE :\"role\" PASSWORD :'pw'" || fail "password"

sqlite3 "$work/NORVALE.db" <"$src/app/demo.sql" >/dev/null
cat >"$work/aliases.ini" <<INI
[NORVALE]
engine=sqlite
[PGDEMO]
engine=postgresql
conninfo=host=127.0.0.1 port=$port dbname=$name user=$name password=$password
[FILIAL]
engine=postgresql
conninfo=host=127.0.0.1 port=$port dbname=${name}_filial user=$name password=$password
INI
# The program lives elsewhere: only NORVALE_HOME leads it to the folder.
export NORVALE_HOME=$work
for pair in "NORVALE PGDEMO" "PGDEMO FILIAL"; do
  set -- $pair
  out=$("$replay" --source "$1" --target "$2" --verify-only --tables produtos,IMPOSTOS_PRODUTOS) ||
    fail "$1 and $2 differ: $out"
  [[ $out == "tables equal: 600 rows in 2 tables" ]] || fail "$1 and $2: $out"
done
echo "PASS"
