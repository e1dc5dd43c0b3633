#!/usr/bin/env bash
# Crud reads through the unguarded route /v1/xapi/crud:{id} (keep-alive, wrk):
#   - a 10-row PostgreSQL table read by a definition without answer cache
#     (over plain HTTP and TLS), beside the same statement run by pgbench at
#     the same concurrency;
#   - the same read by a definition with the answer cache, every request a
#     hit (the entry is stored by one request first);
#   - a find on a 10-document collection of a MongoDB connection, filtered
#     on one field;
# each with talorad's own CPU time per request and that of the system
# database's process and of PostgreSQL.
#
#   bench/crud/run.sh [build-dir]      (default: build; talorad must be built)
#
# Environment: DURATION (s per run, default 10), CONNECTIONS (default 16),
# TALORA_TEST_ENV (test servers whose PostgreSQL to use; otherwise they are
# started here with scripts/test_servers.sh and stopped at the end),
# PROFILE=1 (a perf profile of talorad during one more run of the uncached
# read, or of PROFILE_CASE=cacheada (cache hits) or docs (the find), when perf
# can sample; else callgrind; PERF_DATA=file keeps the perf data).
#
# The system database (and the document store, another database of it) is a
# MongoDB stand-in of its own, kept in memory: every request writes a sensor
# record in the background, and the test servers' stand-in rewrites its whole
# data file after each write.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
duration="${DURATION:-10}"
conns="${CONNECTIONS:-16}"
work="$(mktemp -d)"
pids=()
own_servers=""
table=""

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "$table" ]] && psql -q -c "DROP TABLE IF EXISTS $table" 2>/dev/null || true
    [[ -n "$own_servers" ]] && "$root/scripts/test_servers.sh" stop "$own_servers" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

if [[ -z "${TALORA_TEST_ENV:-}" ]]; then
    own_servers="$work/servers"
    "$root/scripts/test_servers.sh" start "$own_servers" >/dev/null
    TALORA_TEST_ENV="$own_servers/env.sh"
fi
# shellcheck disable=SC1090
source "$TALORA_TEST_ENV"
export PGPASSWORD="$TALORA_TEST_PG_PASSWORD" PGHOST="$TALORA_TEST_PG_HOST" PGPORT="$TALORA_TEST_PG_PORT"
export PGUSER="$TALORA_TEST_PG_USER" PGDATABASE="$TALORA_TEST_PG_DATABASE"

start_standin "$root"
export BENCH_MONGO_URI="mongodb://127.0.0.1:$mongo_port"

# The table, the definitions and the stored connections; the daemon's workspace.
table="bench_crud_$$"
psql -q -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS $table" \
     -c "CREATE TABLE $table (id int PRIMARY KEY, nombre text, monto numeric(10,2), alta date)" \
     -c "INSERT INTO $table SELECT i, 'persona ' || i, i * 10.5, date '2024-01-01' + i FROM generate_series(1, 10) i"
query="SELECT id, nombre, monto FROM $table ORDER BY id"
echo "$query;" >"$work/select.sql"

db="bench_$$"
ws="$work/ws"
bench_workspace "$ws" 127.0.0.1 "$mongo_port" "$db"
/usr/bin/python3 - "$db" "$query" <<'PY'
import os, sys, pymongo
client = pymongo.MongoClient(os.environ["BENCH_MONGO_URI"])
name, query = sys.argv[1], sys.argv[2]
db = client[name]
common = {"accion": False, "logs": False, "bitacora": 0, "inclusionjwt": False, "tipo": "", "estatus": True}
db["sys-drivers"].insert_many([
    {"id": "PG", "driver": "postgres13", "usuario": os.environ["PGUSER"], "basedatos": os.environ["PGDATABASE"],
     "clave": os.environ["PGPASSWORD"], "host": os.environ["PGHOST"], "puerto": os.environ["PGPORT"], "url": "",
     "descripcion": "bench", "estatus": True},
    {"id": "DOCS", "driver": "mongodb", "usuario": "", "basedatos": name + "_docs", "clave": "", "host": "127.0.0.1",
     "puerto": os.environ["BENCH_MONGO_URI"].rsplit(":", 1)[1], "url": "", "descripcion": "bench", "estatus": True},
])
db["apicore"].insert_many([
    {"funcion": "BenchLeer", "driver": "PG", "query": query, "cache": 0, "coleccion": "", **common},
    {"funcion": "BenchLeerCache", "driver": "PG", "query": query, "cache": 1, "coleccion": "", **common},
    {"funcion": "BenchDocs", "driver": "DOCS", "query": '{"grupo": "$0"}', "cache": 0, "coleccion": "items",
     **common},
])
client[name + "_docs"]["items"].insert_many(
    [{"codigo": i, "grupo": "G%d" % (i % 2), "nombre": "articulo %d" % i, "precio": i * 10.5} for i in range(1, 11)])
PY

(cd "$ws" && exec "$build/talorad" >"$work/talorad.out" 2>&1) & pids+=($!)
talorad_pid=$!
base="http://127.0.0.1:$http_port/v1/xapi/crud:BENCH"
leer='{"funcion":"BenchLeer","parametros":""}'
cacheada='{"funcion":"BenchLeerCache","parametros":""}'
docs='{"funcion":"BenchDocs","parametros":"G1"}'
for _ in $(seq 100); do
    curl -s -o /dev/null "$base" -d "$leer" && break
    sleep 0.2
done
answer=$(curl -s "$base" -d "$leer")
[[ "$answer" == '{"Cabecera":'* ]] || { echo "unexpected answer: $answer"; exit 1; }
found=$(curl -s "$base" -d "$docs")
[[ "$found" == '['* && $(grep -o '"grupo"' <<<"$found" | wc -l) == 5 ]] || { echo "unexpected find: $found"; exit 1; }

# mongo_eval EXPRESSION: prints EXPRESSION evaluated with `db`, the system database.
mongo_eval() {
    /usr/bin/python3 -c "import os, sys, pymongo
db = pymongo.MongoClient(os.environ['BENCH_MONGO_URI'])['$db']
print($1)"
}

# The cached read: its first request stores the entry in the background; the
# run starts once sys-cache holds it.
first=$(curl -s "$base" -d "$cacheada")
[[ "$first" == '{"Cabecera":'* ]] || { echo "unexpected answer: $first"; exit 1; }
/usr/bin/python3 - "$db" <<'PY' || exit 1
import os, sys, time, pymongo
cache = pymongo.MongoClient(os.environ["BENCH_MONGO_URI"])[sys.argv[1]]["sys-cache"]
deadline = time.monotonic() + 30
while cache.find_one({"funcion": "BenchLeerCache"}, {"_id": 1}) is None:
    if time.monotonic() > deadline:
        sys.exit("sys-cache did not receive the entry")
    time.sleep(0.02)
PY
hit=$(curl -s "$base" -d "$cacheada")
[[ "$hit" == "$first" ]] || { echo "the cached answer differs: $hit"; exit 1; }

lua() {  # lua NAME BODY: a wrk script posting BODY
    cat >"$work/$1.lua" <<LUA
wrk.method = "POST"
wrk.body = '$2'
wrk.headers["Content-Type"] = "application/json"
LUA
}
lua leer "$leer"
lua cacheada "$cacheada"
lua docs "$docs"

# CPU ticks of a process; of PostgreSQL's backends (children of the process
# listening on its port; the pool keeps them for the whole run).
pg_pid=$(ss -Hltnp "sport = :$PGPORT" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
pg_ticks() { cpu_ticks $(pgrep -P "${pg_pid:-0}" 2>/dev/null); }
hz=$(getconf CLK_TCK)

# Waits until talorad and the stand-in are idle (under 10 % of a core over
# 0.2 s), i.e. the background records of the last requests are written.
settle() {
    local before after
    for _ in $(seq 300); do
        before=$(($(cpu_ticks "$talorad_pid") + $(cpu_ticks "$mongo_pid")))
        sleep 0.2
        after=$(($(cpu_ticks "$talorad_pid") + $(cpu_ticks "$mongo_pid")))
        ((after - before <= hz / 50)) && return 0
    done
    echo "talorad or the stand-in stayed busy" >&2
}

# wrk_run LABEL SCRIPT URL: requests/s, p50, p99, CPU per request of talorad,
# the stand-in and PostgreSQL (after the background writes end), and the
# sensor records written for the requests served (warm-up included).
wrk_run() {
    local label=$1 script="$work/$2.lua" url=$3 warm before mbefore pbefore after mafter pafter out requests sensors
    mongo_eval 'db.drop_collection("sys-sensors")' >/dev/null
    warm=$(wrk -t2 -c"$conns" -d2s -s "$script" "$url" | awk '/requests in/ {print $1}')
    settle
    before=$(cpu_ticks "$talorad_pid"); mbefore=$(cpu_ticks "$mongo_pid"); pbefore=$(pg_ticks)
    out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency -s "$script" "$url")
    settle
    after=$(cpu_ticks "$talorad_pid"); mafter=$(cpu_ticks "$mongo_pid"); pafter=$(pg_ticks)
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    sensors=$(mongo_eval 'db["sys-sensors"].estimated_document_count()')
    awk -v out="$out" -v req="$requests" -v hz="$hz" -v label="$label" -v t=$((after - before)) \
        -v m=$((mafter - mbefore)) -v p=$((pafter - pbefore)) -v s="$sensors" -v all=$((warm + requests)) 'BEGIN {
        n = split(out, l, "\n")
        for (i = 1; i <= n; i++) {
            if (l[i] ~ /Requests\/sec/) { split(l[i], f, " "); rps = f[2] }
            if (l[i] ~ /^ +50%/) { split(l[i], f, " "); p50 = f[2] }
            if (l[i] ~ /^ +99%/) { split(l[i], f, " "); p99 = f[2] }
            if (l[i] ~ /Non-2xx/) { bad = l[i] }
        }
        us = hz / 1e6 * req
        printf "%-15s %9s req/s  p50 %8s  p99 %8s  CPU us/request: talorad %6.1f, stand-in %6.1f, PostgreSQL %5.1f  (sensor records %d/%d) %s\n",
               label, rps, p50, p99, t / us, m / us, p / us, s, all, bad
    }'
}

echo "crud read, $conns connections, ${duration} s, 10 rows ($query)"
wrk_run "cache 0 http" leer "$base"
wrk_run "cache 0 https" leer "https://127.0.0.1:$https_port/v1/xapi/crud:BENCH"
wrk_run "cache 1 http" cacheada "$base"
stored=$(mongo_eval 'db["sys-cache"].count_documents({"funcion": "BenchLeerCache"})')
if [[ "$stored" == 1 ]]; then
    echo "                (sys-cache still holds one entry of the cached read: every request was a hit)"
else
    echo "                (sys-cache holds $stored entries of the cached read: $((stored - 1)) requests missed)"
fi
wrk_run "find http" docs "$base"
pg=$(pgbench -n -M simple -f "$work/select.sql" -c "$conns" -j 2 -T "$duration" 2>&1)
tps=$(awk '/^tps/ {print $3}' <<<"$pg")
lat=$(awk '/latency average/ {print $4, $5}' <<<"$pg")
printf '%-15s %9s tx/s   (latency average %s)\n' pgbench "$tps" "$lat"

# What each command the requests send costs the stand-in alone: one client,
# one command at a time.
/usr/bin/python3 - "$db" "$mongo_pid" "$hz" <<'PY'
import os, sys, pymongo
name, pid, hz = sys.argv[1], sys.argv[2], int(sys.argv[3])
client = pymongo.MongoClient(os.environ["BENCH_MONGO_URI"])
db, items = client[name], client[name + "_docs"]["items"]
patron = db["sys-cache"].find_one({"funcion": "BenchLeerCache"})["patron"]
sensor = db["sys-sensors"].find_one({}, {"_id": 0})

def ticks():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

commands = [("apicore find", lambda: db["apicore"].find_one({"funcion": "BenchLeer"})),
            ("sys-cache find", lambda: db["sys-cache"].find_one({"patron": patron})),
            ("items find", lambda: list(items.find({"grupo": "G1"}))),
            ("sys-sensors insert", lambda: db["sys-sensors"].insert_one(dict(sensor)))]
line = []
for label, command in commands:
    before = ticks()
    for _ in range(1000):
        command()
    line.append("%s %.0f" % (label, (ticks() - before) / hz * 1e6 / 1000))
print("stand-in alone, CPU us per command: " + ", ".join(line))
PY

# Under overload the background executor drops records (one line per overload).
dropped=$(grep -c 'se descartan' "$work/talorad.out" || true)
((dropped == 0)) || echo "the background queue overflowed $dropped times: sensor records were dropped"

if [[ "${PROFILE:-0}" == 1 ]]; then
    profiled="$work/${PROFILE_CASE:-leer}.lua"
    [[ -f "$profiled" ]] || { echo "PROFILE_CASE is one of leer, cacheada, docs"; exit 1; }
    if perf record -F 999 -g -p "$talorad_pid" -o "$work/perf.data" -- sleep 0.1 >/dev/null 2>&1; then
        # DWARF call graphs: a Release build keeps no frame pointers.
        perf record -F 999 --call-graph dwarf,8192 -p "$talorad_pid" -o "$work/perf.data" -- sleep "$duration" \
            >/dev/null 2>&1 &
        perf_pid=$!
        wrk -t2 -c"$conns" -d"${duration}s" -s "$profiled" "$base" >/dev/null
        wait "$perf_pid" || true
        [[ -n "${PERF_DATA:-}" ]] && cp "$work/perf.data" "$PERF_DATA"
        echo "own time by library and symbol:"
        perf report -i "$work/perf.data" --no-children -g none --sort dso,symbol --percent-limit 1 --stdio 2>/dev/null |
            grep -v "^$" | grep -v "^#" | cut -c1-110 | head -30
        echo "the engine's steps, time including callees:"
        perf report -i "$work/perf.data" --children -g none --sort symbol --stdio 2>/dev/null |
            grep -E 'talora::(model|api|db)::' | cut -c1-130 | head -30
    else
        echo "perf cannot sample here; callgrind on a short run instead"
        kill "$talorad_pid"; wait "$talorad_pid" 2>/dev/null || true
        (cd "$ws" && exec valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$build/talorad" \
            >"$work/cg.log" 2>&1) & pids+=($!)
        for _ in $(seq 300); do
            curl -s -o /dev/null "$base" -d "$leer" && break
            sleep 0.5
        done
        wrk -t1 -c4 -d10s -s "$profiled" "$base" | grep requests
        kill -INT "${pids[-1]}"; sleep 3
        callgrind_annotate --inclusive=no "$work/cg.out" 2>/dev/null | head -45
    fi
fi
