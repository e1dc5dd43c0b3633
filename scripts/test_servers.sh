#!/usr/bin/env bash
# Test servers on loopback for the unit and integration tests.
#
#   scripts/test_servers.sh start DIR    start them; writes DIR/env.sh
#   scripts/test_servers.sh stop DIR     stop what `start DIR` started
#
# `start` wipes and recreates, under DIR, one data directory per server, each
# on a free port of 127.0.0.1 with a random password for its test user:
#   DIR/pg       PostgreSQL 15 (initdb + pg_ctl); test user with CREATEROLE and
#                its own database; password (SCRAM) auth over TCP only
#   DIR/mariadb  MariaDB (mariadb-install-db + mariadbd), own socket and port;
#                test user (all privileges, password) and its own database
#   DIR/mongo    the MongoDB stand-in (tests/support/mongo_standin.py),
#                persisting to DIR/mongo/data.json, without authentication;
#                DIR/mongo-auth is a second, in-memory one requiring SCRAM
#   DIR/odbc     odbcinst.ini + odbc.ini registering psqlODBC as data source
#                "tracking" pointing at the test PostgreSQL
# When TALORA_TEST_MONGO_URI is already set, that MongoDB is used and no
# stand-in is started.
#
# DIR/env.sh exports (KEY='value' lines, `source` it or parse it):
#   TALORA_TEST_PG_HOST PORT USER PASSWORD DATABASE     (TALORA_TEST_PG_*)
#   PGPORT              the test PostgreSQL's port: the postgres connection text
#                       carries no port, so libpq takes it from PGPORT
#   TALORA_TEST_MYSQL_HOST PORT USER PASSWORD DATABASE  (TALORA_TEST_MYSQL_*)
#   TALORA_TEST_ODBC_DSN ODBCSYSINI ODBCINI
#   TALORA_TEST_MONGO_URI, and for the stand-in TALORA_TEST_MONGO_HOST PORT,
#   TALORA_TEST_MONGO_AUTH_URI AUTH_USER AUTH_PASSWORD AUTH_PORT
#
# As root (CI) the servers run as the users postgres and mysql of the Debian
# packages; when those cannot reach DIR the data lives in a directory under
# /tmp linked from DIR (removed again by `stop`). Other users run them as
# themselves. Takes a few seconds; needs the Debian packages
# postgresql, mariadb-server, odbc-postgresql, python3-mockupdb,
# python3-mongomock (scripts/setup.sh installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
pg_bin=/usr/lib/postgresql/15/bin

die() { echo "test_servers: $*" >&2; exit 1; }

usage() { die "usage: $0 start|stop DIR"; }

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

secret() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

as_root() { [[ $(id -u) -eq 0 ]]; }

# Runs a command as the service user when we are root, else as ourselves.
run_as() {
  local user=$1; shift
  if as_root; then runuser -u "$user" -- "$@"; else "$@"; fi
}

# service_dir NAME USER: an empty directory DIR/NAME owned by USER (when root),
# its real path in $svc. If USER cannot reach DIR (a parent is private), the
# directory is made under /tmp and DIR/NAME links to it.
service_dir() {
  local name=$1 user=$2 path="$dir/$1"
  svc=$path
  rm -rf "$path"
  mkdir -p "$path"
  if as_root; then
    chown "$user:" "$path"
    if ! runuser -u "$user" -- test -w "$path" 2>/dev/null; then
      rm -rf "$path"
      local real
      real=$(mktemp -d "/tmp/talora-$name.XXXXXX")
      echo "$real" >>"$dir/tmp-paths"
      chown "$user:" "$real"
      ln -s "$real" "$path"
      svc=$real
    fi
  fi
}

wait_for() {  # wait_for SECONDS COMMAND...: retries every 0.1 s
  local tries=$(($1 * 10)); shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_postgres() {
  local user=postgres svc
  service_dir pg "$user"
  local data="$svc/data" sock="$svc/run"
  run_as "$user" mkdir -p "$data" "$sock"
  # Unix socket paths are limited to ~100 bytes; fall back to a short one.
  if (( ${#sock} > 90 )); then
    sock=$(mktemp -d /tmp/talora-pgsock.XXXXXX)
    echo "$sock" >>"$dir/tmp-paths"
    as_root && chown "$user:" "$sock"
  fi
  local pwfile="$svc/pwfile"
  run_as "$user" sh -c "umask 077; printf '%s\n' '$(secret)' >'$pwfile'"
  run_as "$user" "$pg_bin/initdb" -D "$data" -U postgres --pwfile="$pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    --no-instructions >"$svc/initdb.log" 2>&1 ||
    { cat "$svc/initdb.log" >&2; die "initdb failed"; }
  run_as "$user" sh -c "cat >>'$data/postgresql.conf'" <<EOF
port = $pg_port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$sock'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 32MB
max_connections = 100
timezone = 'UTC'
EOF
  run_as "$user" "$pg_bin/pg_ctl" -D "$data" -l "$svc/server.log" -w -t 30 start >/dev/null ||
    { cat "$svc/server.log" >&2; die "PostgreSQL did not start"; }
  run_as "$user" psql -h "$sock" -p "$pg_port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<EOF
CREATE ROLE $test_user LOGIN CREATEROLE CREATEDB PASSWORD '$pg_password';
CREATE DATABASE $test_db OWNER $test_user;
EOF
}

start_mariadb() {
  local user=mysql svc
  service_dir mariadb "$user"
  local data="$svc/data" sock="$svc/mariadb.sock"
  if (( ${#sock} > 90 )); then
    sock=$(mktemp -d /tmp/talora-mysock.XXXXXX)/mariadb.sock
    dirname "$sock" >>"$dir/tmp-paths"
    as_root && chown "$user:" "$(dirname "$sock")"
  fi
  local opts=(--no-defaults --datadir="$data" --socket="$sock" --port="$my_port"
    --bind-address=127.0.0.1 --skip-name-resolve --skip-log-bin
    --pid-file="$svc/mariadbd.pid" --log-error="$svc/server.log"
    --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0
    --innodb-fast-shutdown=2 --innodb-log-file-size=16M
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci)
  local os_user
  os_user=$(id -un)
  as_root && os_user=$user
  run_as "$user" mariadb-install-db --no-defaults --datadir="$data" --user="$os_user" \
    --auth-root-authentication-method=socket --skip-test-db --innodb-log-file-size=16M \
    >"$svc/install.log" 2>&1 ||
    { cat "$svc/install.log" >&2; die "mariadb-install-db failed"; }
  run_as "$user" setsid mariadbd "${opts[@]}" </dev/null >/dev/null 2>&1 &
  # The install created root@localhost (as root) or the invoking user,
  # both authenticated by the socket's peer credentials.
  local admin=root
  as_root || admin=$os_user
  wait_for 30 mariadb --no-defaults --socket="$sock" -u "$admin" -e 'SELECT 1' ||
    { cat "$svc/server.log" >&2; die "MariaDB did not start"; }
  mariadb --no-defaults --socket="$sock" -u "$admin" <<EOF
DROP USER IF EXISTS ''@'localhost', ''@'$(uname -n)';
CREATE USER '$test_user'@'%' IDENTIFIED BY '$my_password';
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'%' WITH GRANT OPTION;
CREATE DATABASE $test_db CHARACTER SET utf8mb4;
EOF
}

# start_standin NAME ARGS...: sets standin_port.
start_standin() {
  local name=$1; shift
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  local log="$dir/$name/server.log"
  setsid /usr/bin/python3 "$here/tests/support/mongo_standin.py" --port 0 "$@" \
    </dev/null >"$log" 2>&1 &
  echo $! >"$dir/$name/standin.pid"
  standin_port=
  for ((i = 0; i < 100; i++)); do
    standin_port=$(sed -n 's/^mongo-standin listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
    [[ -n "$standin_port" ]] && return 0
    sleep 0.1
  done
  cat "$log" >&2
  die "the MongoDB stand-in did not start"
}

write_odbc() {
  local driver
  driver=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n1)
  [[ -n "$driver" ]] || die "psqlODBC (odbc-postgresql) is not installed"
  rm -rf "$dir/odbc"
  mkdir -p "$dir/odbc"
  cat >"$dir/odbc/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Description = psqlODBC, Unicode
Driver = $driver
EOF
  cat >"$dir/odbc/odbc.ini" <<EOF
[tracking]
Description = test PostgreSQL
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $pg_port
Database = $test_db
SSLmode = disable
EOF
}

start() {
  [[ -e "$dir/env.sh" ]] && stop
  mkdir -p "$dir"
  chmod 755 "$dir"
  rm -f "$dir/env.sh"
  test_user=talora_test
  test_db=talora_test
  pg_port=$(free_port)
  my_port=$(free_port)
  [[ "$my_port" != "$pg_port" ]] || my_port=$(free_port)
  pg_password=$(secret)
  my_password=$(secret)
  mongo_password=$(secret)

  # The two SQL servers start side by side; they take most of the time.
  start_postgres >"$dir/pg-start.log" 2>&1 &
  local pg_job=$!
  start_mariadb >"$dir/mariadb-start.log" 2>&1 &
  local my_job=$!
  local failed=0
  wait "$pg_job" || { cat "$dir/pg-start.log" >&2; failed=1; }
  wait "$my_job" || { cat "$dir/mariadb-start.log" >&2; failed=1; }
  write_odbc

  local mongo_lines=()
  if [[ -n "${TALORA_TEST_MONGO_URI:-}" ]]; then
    mongo_lines+=("TALORA_TEST_MONGO_URI=$TALORA_TEST_MONGO_URI")
  else
    start_standin mongo --data "$dir/mongo/data.json"
    mongo_lines+=("TALORA_TEST_MONGO_URI=mongodb://127.0.0.1:$standin_port"
      "TALORA_TEST_MONGO_HOST=127.0.0.1" "TALORA_TEST_MONGO_PORT=$standin_port")
    start_standin mongo-auth --user "$test_user:$mongo_password"
    mongo_lines+=("TALORA_TEST_MONGO_AUTH_URI=mongodb://$test_user:$mongo_password@127.0.0.1:$standin_port"
      "TALORA_TEST_MONGO_AUTH_USER=$test_user" "TALORA_TEST_MONGO_AUTH_PASSWORD=$mongo_password"
      "TALORA_TEST_MONGO_AUTH_PORT=$standin_port")
  fi

  {
    echo "# Written by scripts/test_servers.sh; stop with: scripts/test_servers.sh stop $dir"
    for line in \
      TALORA_TEST_PG_HOST=127.0.0.1 "TALORA_TEST_PG_PORT=$pg_port" PGPORT="$pg_port" \
      "TALORA_TEST_PG_USER=$test_user" "TALORA_TEST_PG_PASSWORD=$pg_password" \
      "TALORA_TEST_PG_DATABASE=$test_db" \
      TALORA_TEST_MYSQL_HOST=127.0.0.1 "TALORA_TEST_MYSQL_PORT=$my_port" \
      "TALORA_TEST_MYSQL_USER=$test_user" "TALORA_TEST_MYSQL_PASSWORD=$my_password" \
      "TALORA_TEST_MYSQL_DATABASE=$test_db" \
      TALORA_TEST_ODBC_DSN=tracking "ODBCSYSINI=$dir/odbc" "ODBCINI=$dir/odbc/odbc.ini" \
      "${mongo_lines[@]}"; do
      echo "export ${line%%=*}='${line#*=}'"
    done
  } >"$dir/env.sh.tmp"
  mv "$dir/env.sh.tmp" "$dir/env.sh"
  ((failed == 0)) || { stop; die "start failed"; }
  echo "test servers started; environment in $dir/env.sh"
}

# A process that ended but was not reaped yet (a zombie) counts as gone.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# Pid files of the servers stopped by signal (PostgreSQL has pg_ctl).
pid_files() {
  echo "$dir/mariadb/mariadbd.pid" "$dir/mongo/standin.pid" "$dir/mongo-auth/standin.pid"
}

stop() {
  local pids=() file pid pg
  for file in $(pid_files); do
    [[ -f "$file" ]] || continue
    pid=$(cat "$file")
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && pids+=("$pid")
    rm -f "$file"
  done
  pg=$(readlink -f "$dir/pg" || true)
  if [[ -n "$pg" && -f "$pg/data/postmaster.pid" ]]; then
    run_as postgres "$pg_bin/pg_ctl" -D "$pg/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      alive "$pid" || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  # Directories made under /tmp because DIR was out of the services' reach.
  if [[ -f "$dir/tmp-paths" ]]; then
    while read -r path; do
      [[ "$path" == /tmp/talora-* ]] && rm -rf "$path"
    done <"$dir/tmp-paths"
    rm -f "$dir/tmp-paths"
  fi
  rm -f "$dir/env.sh"
}

(($# == 2)) || usage
[[ "$2" != *"'"* ]] || die "DIR must not contain a single quote"
mkdir -p "$2"
dir=$(cd "$2" && pwd)
case $1 in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
