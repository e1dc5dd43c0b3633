#!/usr/bin/env bash
# A crud read of a 10-row PostgreSQL table through the unguarded route
# /v1/xapi/crud:{id} (keep-alive, wrk), beside the same statement run by
# pgbench at the same concurrency, plus talorad's own CPU time per request.
#
#   bench/crud/run.sh [build-dir]      (default: build; talorad must be built)
#
# Environment: DURATION (s per run, default 10), CONNECTIONS (default 16),
# TALORA_TEST_ENV (test servers to use; otherwise they are started here with
# scripts/test_servers.sh and stopped at the end), PROFILE=1 (a perf profile
# of talorad during one more run, when perf can sample; else callgrind;
# PERF_DATA=file keeps the perf data).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
duration="${DURATION:-10}"
conns="${CONNECTIONS:-16}"
work="$(mktemp -d)"
pids=()
own_servers=""

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "$own_servers" ]] && "$root/scripts/test_servers.sh" stop "$own_servers" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${TALORA_TEST_ENV:-}" ]]; then
    own_servers="$work/servers"
    "$root/scripts/test_servers.sh" start "$own_servers" >/dev/null
    TALORA_TEST_ENV="$own_servers/env.sh"
fi
# shellcheck disable=SC1090
source "$TALORA_TEST_ENV"
export PGPASSWORD="$TALORA_TEST_PG_PASSWORD" PGHOST="$TALORA_TEST_PG_HOST" PGPORT="$TALORA_TEST_PG_PORT"
export PGUSER="$TALORA_TEST_PG_USER" PGDATABASE="$TALORA_TEST_PG_DATABASE"

# The table, the definition and the stored connection; the daemon's workspace.
table="bench_crud_$$"
psql -q -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS $table" \
     -c "CREATE TABLE $table (id int PRIMARY KEY, nombre text, monto numeric(10,2), alta date)" \
     -c "INSERT INTO $table SELECT i, 'persona ' || i, i * 10.5, date '2024-01-01' + i FROM generate_series(1, 10) i"
query="SELECT id, nombre, monto FROM $table ORDER BY id"
echo "$query;" >"$work/select.sql"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http_port=$(free_port)
https_port=$(free_port)
chat_port=$(free_port)
db="bench_$$"
ws="$work/ws"
mkdir -p "$ws"/{signature,log,tmp/file/cdn,public_web/www}
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$ws/signature/talora.app.key" \
    -out "$ws/signature/talora.app.crt" 2>/dev/null
cat >"$ws/talora.ini" <<INI
[globals]
banner = false
server_http = true
server_dev = false
server_php = false
[ports]
http_app = $http_port
https_app = $https_port
https_app_cert = signature/talora.app.crt
https_app_key = signature/talora.app.key
https_chat = $chat_port
https_chat_cert = signature/talora.app.crt
https_chat_key = signature/talora.app.key
INI
printf '[{"id":"MGDBA","driver":"mongodb","usuario":"","basedatos":"%s","clave":"","host":"%s","puerto":"%s","url":"","descripcion":"MongoDB","estatus":true}]' \
    "$db" "$TALORA_TEST_MONGO_HOST" "$TALORA_TEST_MONGO_PORT" | base64 -w0 >"$ws/signature/conexion.sdr"
/usr/bin/python3 - "$db" "$query" <<'PY'
import os, sys, pymongo
db = pymongo.MongoClient(os.environ["TALORA_TEST_MONGO_URI"])[sys.argv[1]]
db["sys-drivers"].insert_one({"id": "PG", "driver": "postgres13", "usuario": os.environ["PGUSER"],
    "basedatos": os.environ["PGDATABASE"], "clave": os.environ["PGPASSWORD"], "host": os.environ["PGHOST"],
    "puerto": os.environ["PGPORT"], "url": "", "descripcion": "bench", "estatus": True})
db["apicore"].insert_one({"funcion": "BenchLeer", "driver": "PG", "query": sys.argv[2], "accion": False,
    "logs": False, "cache": 0, "bitacora": 0, "inclusionjwt": False, "tipo": "", "coleccion": "", "estatus": True})
PY

(cd "$ws" && exec "$build/talorad" >"$work/talorad.out" 2>&1) & pids+=($!)
talorad_pid=$!
body='{"funcion":"BenchLeer","parametros":""}'
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH" -d "$body" && break
    sleep 0.2
done
answer=$(curl -s "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH" -d "$body")
[[ "$answer" == '{"Cabecera":'* ]] || { echo "unexpected answer: $answer"; exit 1; }

cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA

# The system database's process (the stand-in, when it is local), whose CPU
# per request is reported beside talorad's.
mongo_pid=$(ss -Hltnp "sport = :$TALORA_TEST_MONGO_PORT" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
ticks_of() { if [[ -n "$1" && -r "/proc/$1/stat" ]]; then awk '{print $14 + $15}' "/proc/$1/stat"; else echo 0; fi; }
cpu_ticks() { ticks_of "$talorad_pid"; }
hz=$(getconf CLK_TCK)

# wrk_run URL: requests/s, p50, p99 and talorad's CPU per request.
wrk_run() {
    local url=$1 before after mbefore mafter out requests
    wrk -t2 -c"$conns" -d2s -s "$work/post.lua" "$url" >/dev/null  # warm-up
    before=$(cpu_ticks)
    mbefore=$(ticks_of "$mongo_pid")
    out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency -s "$work/post.lua" "$url")
    after=$(cpu_ticks)
    mafter=$(ticks_of "$mongo_pid")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    awk -v out="$out" -v req="$requests" -v t=$((after - before)) -v hz="$hz" -v url="$url" \
        -v m=$((mafter - mbefore)) 'BEGIN {
        n = split(out, l, "\n")
        for (i = 1; i <= n; i++) {
            if (l[i] ~ /Requests\/sec/) { split(l[i], f, " "); rps = f[2] }
            if (l[i] ~ /^ +50%/) { split(l[i], f, " "); p50 = f[2] }
            if (l[i] ~ /^ +99%/) { split(l[i], f, " "); p99 = f[2] }
            if (l[i] ~ /Non-2xx/) { bad = l[i] }
        }
        printf "%-7s %10s req/s  p50 %8s  p99 %8s  CPU us/request: talorad %6.1f, MongoDB %6.1f %s\n",
               (url ~ /^https/ ? "https" : "http"), rps, p50, p99, t / hz * 1e6 / req, m / hz * 1e6 / req, bad
    }'
}

echo "crud read, $conns connections, ${duration} s, 10 rows ($query)"
wrk_run "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH"
wrk_run "https://127.0.0.1:$https_port/v1/xapi/crud:BENCH"
pg=$(pgbench -n -M simple -f "$work/select.sql" -c "$conns" -j 2 -T "$duration" 2>&1)
tps=$(awk '/^tps/ {print $3}' <<<"$pg")
lat=$(awk '/latency average/ {print $4, $5}' <<<"$pg")
printf '%-7s %10s tx/s   (latency average %s)\n' pgbench "$tps" "$lat"

if [[ "${PROFILE:-0}" == 1 ]]; then
    if perf record -F 999 -g -p "$talorad_pid" -o "$work/perf.data" -- sleep 0.1 >/dev/null 2>&1; then
        perf record -F 999 -g -p "$talorad_pid" -o "$work/perf.data" -- sleep "$duration" >/dev/null 2>&1 &
        perf_pid=$!
        wrk -t2 -c"$conns" -d"${duration}s" -s "$work/post.lua" "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH" >/dev/null
        wait "$perf_pid" || true
        [[ -n "${PERF_DATA:-}" ]] && cp "$work/perf.data" "$PERF_DATA"
        perf report -i "$work/perf.data" --no-children -g none --sort dso,symbol --percent-limit 1 --stdio 2>/dev/null |
            grep -v "^$" | grep -v "^#" | cut -c1-110 | head -45
    else
        echo "perf cannot sample here; callgrind on a short run instead"
        kill "$talorad_pid"; wait "$talorad_pid" 2>/dev/null || true
        (cd "$ws" && exec valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$build/talorad" \
            >"$work/cg.log" 2>&1) & pids+=($!)
        for _ in $(seq 300); do
            curl -s -o /dev/null "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH" -d "$body" && break
            sleep 0.5
        done
        wrk -t1 -c4 -d10s -s "$work/post.lua" "http://127.0.0.1:$http_port/v1/xapi/crud:BENCH" | grep requests
        kill -INT "${pids[-1]}"; sleep 3
        callgrind_annotate --inclusive=no "$work/cg.out" 2>/dev/null | head -45
    fi
fi

psql -q -c "DROP TABLE IF EXISTS $table"
/usr/bin/python3 -c "import os, pymongo; pymongo.MongoClient(os.environ['TALORA_TEST_MONGO_URI']).drop_database('$db')"
