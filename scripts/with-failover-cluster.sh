#!/usr/bin/env bash
# Runs a command against a throwaway pg_auto_failover cluster: a monitor and two PostgreSQL
# nodes (a primary and its synchronous standby), each run by its own pg_autoctl keeper:
#   scripts/with-failover-cluster.sh CMD [ARG...]
# Everything lives in a temporary folder, listens on 127.0.0.1 only (ports from 25400 up, or
# FAILOVER_PORT), runs as an unprivileged user (nobody when started as root) and is stopped and
# removed whatever CMD did; the whole run is bounded (FAILOVER_SECONDS, default 170) by timeout.
# CMD runs with
#   TESSIK_FAILOVER_URL  a multi-host url of the cluster's database (target_session_attrs=read-write)
#   TESSIK_FAILOVER_CTL  a command: "... primary" prints the primary node's number; "... kill"
#                        SIGKILLs the primary's postmaster, then its keeper (the node is gone as
#                        when its machine fails) and prints the node's number; "... restart N"
#                        runs node N's keeper again; "... hang" SIGSTOPs every process of the
#                        primary's node (its keeper, postmaster and backends: a machine that
#                        hangs) and prints the node's number; "... resume N" lets node N's
#                        processes go on; "... healthy" waits (at most 90 s) until one node is
#                        primary and the other its secondary.
# Without pg_auto_failover (postgresql-15-auto-failover, pg-auto-failover-cli) it exits 0 with a
# note, so that a test command that calls it passes on a machine that cannot run it.
# The exit status is CMD's.
set -euo pipefail
self=$(readlink -f "$0")

if [ "${1:-}" = ctl ]; then
  # The control commands, with the cluster's folder: ctl WORK COMMAND [N]
  work=$2
  shift 2
  # shellcheck source=/dev/null
  . "$work/env"
  server() { (cd "$work" && "${as_server[@]}" "$@"); }
  # A keeper in a process group of its own (the shell has no job control: setsid does not fork).
  keeper() {
    cd "$work"
    "${as_server[@]}" setsid "${keeper_env[@]}" "$autoctl" run --pgdata "$work/$1" >>"$work/$2.log" 2>&1 &
    echo $! >"$work/$2.pid"
  disown $!
  }
  # A node that hangs answers nothing: asked with a time limit.
  role_of() { PGCONNECT_TIMEOUT=2 "$bin/psql" -X -qAt -h 127.0.0.1 -p "$((base + $1))" -U "$role" -d postgres \
    -c "SELECT CASE WHEN pg_is_in_recovery() THEN 'standby' ELSE 'primary' END" 2>/dev/null || true; }
  primary() {
    for n in 1 2; do [ "$(role_of $n)" = primary ] && echo $n && return 0; done
    return 1
  }
  case $1 in
    primary) primary ;;
    kill)
      n=$(primary) || {
        echo "no primary" >&2
        exit 1
      }
      kill -KILL "$(head -1 "$work/node$n/postmaster.pid")"
      kill -KILL -- "-$(cat "$work/keeper$n.pid")" 2>/dev/null || true
      echo "$n"
      ;;
    hang)
      n=$(primary) || {
        echo "no primary" >&2
        exit 1
      }
      # The keeper's process group holds the postmaster and its children.
      kill -STOP -- "-$(cat "$work/keeper$n.pid")"
      echo "$n"
      ;;
    resume)
      kill -CONT -- "-$(cat "$work/keeper$2.pid")"
      ;;
    restart)
      n=$2
      # What the killed keeper's processes left: their group is gone once the postmaster's
      # children have seen it die.
      for _ in $(seq 100); do
        pgrep -g "$(cat "$work/keeper$n.pid")" >/dev/null || break
        sleep 0.1
      done
      rm -f "$work/node$n/postmaster.pid"
      keeper "node$n" "keeper$n"
      ;;
    healthy)
      for _ in $(seq 900); do
        states=$("$bin/psql" -X -qAt -h 127.0.0.1 -p "$base" -U autoctl_node -d pg_auto_failover -c \
          "SELECT string_agg(reportedstate::text, ',' ORDER BY reportedstate) FROM pgautofailover.node \
           WHERE reportedstate = goalstate" 2>/dev/null || true)
        [ "$states" = "primary,secondary" ] && exit 0
        sleep 0.1
      done
      echo "the cluster did not become healthy" >&2
      exit 1
      ;;
    *)
      echo "unknown control command $1" >&2
      exit 2
      ;;
  esac
  exit 0
fi

[ $# -gt 0 ] || {
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
}
autoctl=$(command -v pg_autoctl || true)
bin=/usr/lib/postgresql/15/bin
if [ -z "$autoctl" ] || [ ! -e /usr/lib/postgresql/15/lib/pgautofailover.so ] || [ ! -x $bin/pg_ctl ]; then
  echo "$0: pg_auto_failover is not installed (postgresql-15-auto-failover, pg-auto-failover-cli): skipped" >&2
  exit 0
fi
if [ -z "${FAILOVER_BOUNDED:-}" ]; then
  export FAILOVER_BOUNDED=1
  exec timeout --kill-after=10 "${FAILOVER_SECONDS:-170}" "$self" "$@"
fi

start=$PWD
# Below the kernel's range of ephemeral ports (32768 up): a client connection made meanwhile can take
# a port of that range as its own end, and a node that starts afterwards then finds its port taken.
base=${FAILOVER_PORT:-25400}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-failover-XXXXXX")
chmod 755 "$work"
as_server=()
role=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work"
  as_server=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  role=nobody
fi
# The keepers' own configuration and state go in the folder too.
keeper_env=(env HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/state"
  XDG_RUNTIME_DIR="$work/run" PATH="$bin:$PATH" PG_REGRESS_SOCK_DIR="$work" PGHOST="$work")
declare -p bin base role autoctl as_server keeper_env >"$work/env"
server() { (cd "$work" && "${as_server[@]}" "$@"); }
ctl() { "$self" ctl "$work" "$@"; }
keeper() {
  cd "$work"
  "${as_server[@]}" setsid "${keeper_env[@]}" "$autoctl" run --pgdata "$work/$1" >>"$work/$2.log" 2>&1 &
  echo $! >"$work/$2.pid"
  disown $!
}

cleanup() {
  cd /
  for f in "$work"/keeper*.pid "$work"/monitor.pid; do
    [ -e "$f" ] && kill -KILL -- "-$(cat "$f")" 2>/dev/null
  done
  for d in "$work"/node1 "$work"/node2 "$work"/monitor; do
    [ -e "$d/postmaster.pid" ] && kill -KILL "$(head -1 "$d/postmaster.pid")" 2>/dev/null
  done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "$0: $1" >&2
  tail -n 30 "$work"/*.log >&2 || true
  exit 2
}

# The monitor, with health checks quick enough that a failover takes seconds, not a minute.
server "${keeper_env[@]}" "$autoctl" create monitor --pgdata "$work/monitor" --pgport "$base" \
  --pgctl "$bin/pg_ctl" --hostname 127.0.0.1 --listen 127.0.0.1 --auth trust --no-ssl >"$work/monitor.log" 2>&1 || fail "the monitor could not be created"
cat >>"$work/monitor/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
pgautofailover.health_check_period = 1000
pgautofailover.health_check_timeout = 1000
pgautofailover.health_check_max_retries = 1
pgautofailover.health_check_retry_delay = 500
pgautofailover.node_considered_unhealthy_timeout = 2000
pgautofailover.primary_demote_timeout = 2000
EOF
keeper monitor monitor
monitor="postgres://autoctl_node@127.0.0.1:$base/pg_auto_failover?sslmode=disable"
for _ in $(seq 300); do
  "$bin/psql" -X -qAt "$monitor" -c "SELECT 1" >/dev/null 2>&1 && break
  sleep 0.1
done

# Two nodes; the first becomes the primary, the second its standby.
for n in 1 2; do
  server "${keeper_env[@]}" "$autoctl" create postgres --pgdata "$work/node$n" --pgport "$((base + n))" \
    --pgctl "$bin/pg_ctl" --hostname 127.0.0.1 --listen 127.0.0.1 --auth trust --no-ssl --dbname tessik --monitor "$monitor" \
    --name "node$n" >"$work/keeper$n.log" 2>&1 || fail "node $n could not be created"
  cat >>"$work/node$n/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$work'
fsync = off
max_connections = 100
log_min_messages = fatal
EOF
  keeper "node$n" "keeper$n"
  # The second node is created once the first is the primary.
  for _ in $(seq 600); do
    [ "$(ctl primary 2>/dev/null)" = 1 ] && break
    sleep 0.1
  done
done
ctl healthy || fail "the cluster did not start"

export TESSIK_FAILOVER_URL="host=127.0.0.1,127.0.0.1 port=$((base + 1)),$((base + 2)) dbname=tessik user=$role target_session_attrs=read-write connect_timeout=2"
export TESSIK_FAILOVER_CTL="$self ctl $work"
echo "failover cluster: $(ctl primary | sed 's/^/primary node /'), synchronous_standby_names on it: \
$("$bin/psql" -X -qAt -h 127.0.0.1 -p "$((base + $(ctl primary)))" -U "$role" -d tessik -c 'SHOW synchronous_standby_names')"

cd "$start"
set +e
"$@"
status=$?
set -e
exit $status
