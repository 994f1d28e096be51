#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL cluster:
#   scripts/with-postgres.sh CMD [ARG...]
# The cluster lives in a temporary folder, listens only on a Unix socket there, runs as an
# unprivileged user (nobody when started as root) and is stopped and removed whatever CMD did.
# CMD runs with TESSIK_DATABASE_URL naming the cluster's database, and PGHOST, PGUSER and
# PGDATABASE set for psql. The exit status is CMD's.
set -euo pipefail
[ $# -gt 0 ] || {
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
}

bin=${PG_BIN:-}
if [ -z "$bin" ]; then
  for v in 17 16 15 14 13; do
    [ -x /usr/lib/postgresql/$v/bin/pg_ctl ] && bin=/usr/lib/postgresql/$v/bin && break
  done
fi
[ -n "$bin" ] && [ -x "$bin/initdb" ] || {
  echo "$0: PostgreSQL's initdb and pg_ctl were not found (install postgresql)" >&2
  exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-pg-XXXXXX")
chmod 755 "$work"
data=$work/data
sock=$work/sock
mkdir -p "$sock"

# The server refuses to run as root: run it as nobody, in folders nobody owns.
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work" "$sock"
  as_server=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
server() { (cd "$work" && "${as_server[@]}" "$@"); }

cleanup() {
  for pidfile in "$work"/pgbouncer-*/pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  server "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

role=tessik
server "$bin/initdb" -D "$data" -U "$role" --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 || {
  cat "$work/initdb.log" >&2
  exit 2
}
# Only the socket, no TCP; fsync off because the cluster never outlives this run (killing the
# server still loses nothing written, as the kernel keeps what the server wrote); enough
# connections for the test programs running side by side.
cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$sock'
unix_socket_permissions = 0777
max_connections = 400
fsync = off
full_page_writes = off
shared_buffers = 64MB
log_min_messages = fatal
EOF
server "$bin/pg_ctl" -D "$data" -l "$work/server.log" -w -t 60 start >/dev/null || {
  cat "$work/server.log" >&2
  exit 2
}
# pg_trgm serves the text searches; in template1 so that every database made later has it.
"$bin/psql" -h "$sock" -U "$role" -d template1 -qAtc "CREATE EXTENSION pg_trgm" >/dev/null
"$bin/psql" -h "$sock" -U "$role" -d postgres -qAtc "CREATE DATABASE tessik" >/dev/null
# A stopped copy of the empty cluster, for tests that need a server of their own to stop and start.
server "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
cp -a "$data" "$work/pristine"
server "$bin/pg_ctl" -D "$data" -l "$work/server.log" -w -t 60 start >/dev/null || {
  cat "$work/server.log" >&2
  exit 2
}

# Where Debian's pgbouncer is installed, one in session mode and one in transaction mode in
# front of the cluster, each on a socket of its own, for the tests through a pooler: few server
# connections, so that clients share them. A third, "tight", takes two clients and waits a second
# for its one server connection, for the tests of its refusals.
if [ -x /usr/sbin/pgbouncer ]; then
  for name in session transaction tight; do
    mode=$name pool=3 clients=200 wait=20
    [ "$name" = tight ] && mode=session pool=1 clients=2 wait=1
    dir=$work/pgbouncer-$name
    mkdir -p "$dir"
    cat >"$dir/pgbouncer.ini" <<EOF
[databases]
* = host=$sock user=$role
[pgbouncer]
listen_addr =
unix_socket_dir = $dir
listen_port = 6432
auth_type = any
pool_mode = $mode
default_pool_size = $pool
max_client_conn = $clients
query_wait_timeout = $wait
pidfile = $dir/pid
logfile = $dir/log
EOF
    [ "$(id -u)" -ne 0 ] || chown -R nobody "$dir"
    server /usr/sbin/pgbouncer -d -q "$dir/pgbouncer.ini" || {
      cat "$dir/log" >&2 || true
      exit 2
    }
    export "TESSIK_PGBOUNCER_${name^^}=$dir"
  done
fi

export PGHOST=$sock PGUSER=$role PGDATABASE=tessik
export TESSIK_DATABASE_URL="postgresql:///tessik?host=$sock&user=$role"
# For tests that run a server of their own: the empty cluster, its programs and their user.
export TESSIK_PG_DATA=$data TESSIK_PG_BIN=$bin TESSIK_PG_PRISTINE=$work/pristine
if [ "$(id -u)" -eq 0 ]; then export TESSIK_PG_RUNAS=nobody; fi

set +e
"$@"
status=$?
set -e
exit $status
