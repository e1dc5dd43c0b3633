#!/usr/bin/env bash
# The token guard: GET /v1/api/wusuario/validar with a valid token (wrk,
# keep-alive, plain HTTP and TLS) beside what one core verifies with
# `openssl speed rsa4096`, measured in the same run.
#
#   bench/guard/run.sh [build-dir]      (default: build; talorad and talora-cuenta built)
#
# Environment: DURATION (s per run, default 10), CONNECTIONS (default 32),
# TALORA_TEST_MONGO_URI (a MongoDB to use; otherwise the stand-in is started).
# Per core = requests/s / cores, and 1 / (talorad's CPU seconds per request).
# The ratio compares the latter with openssl's verify/s on one core.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
duration="${DURATION:-10}"
conns="${CONNECTIONS:-32}"
cores=$(nproc)
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

# The system database: the stand-in unless a MongoDB is given.
if [[ -n "${TALORA_TEST_MONGO_URI:-}" ]]; then
    read -r mhost mport < <(/usr/bin/python3 -c 'import os; from pymongo import uri_parser as u
h, p = u.parse_uri(os.environ["TALORA_TEST_MONGO_URI"])["nodelist"][0]; print(h, p)')
else
    start_standin "$root"
    mhost=127.0.0.1
    mport=$mongo_port
fi

ws="$work/ws"
bench_workspace "$ws" "$mhost" "$mport" "bench_guard_$$"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
(cd "$ws" && TALORA_ADMIN_PASSWORD="$password" "$build/talora-cuenta" -l bench >/dev/null)

(cd "$ws" && exec "$build/talorad" >"$work/talorad.out" 2>&1) & pids+=($!)
talorad_pid=$!
login="{\"nombre\":\"bench\",\"clave\":\"$password\"}"
for _ in $(seq 150); do
    curl -s -o /dev/null "http://127.0.0.1:$http_port/v1/api/wusuario/login" -d "$login" && break
    sleep 0.2
done
token=$(curl -s "http://127.0.0.1:$http_port/v1/api/wusuario/login" -d "$login" |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
answer=$(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$http_port/v1/api/wusuario/validar")
[[ "$answer" == *'"Acceso Autorizado"'* ]] || { echo "unexpected answer: $answer"; exit 1; }

hz=$(getconf CLK_TCK)

# wrk_run NAME URL [AUTHORIZATION]: requests/s, per core, p99, and talorad's
# CPU per request (and its inverse) with the ratio to openssl's verify/s.
wrk_run() {
    local name=$1 url=$2 before after out requests
    local hdr=(); [[ -n "${3:-}" ]] && hdr=(-H "Authorization: $3")
    wrk -t2 -c"$conns" -d2s "${hdr[@]}" "$url" >/dev/null  # warm-up
    before=$(cpu_ticks "$talorad_pid")
    out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency "${hdr[@]}" "$url")
    after=$(cpu_ticks "$talorad_pid")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    awk -v out="$out" -v req="$requests" -v t=$((after - before)) -v hz="$hz" -v cores="$cores" \
        -v name="$name" -v verify="$verify" 'BEGIN {
        n = split(out, l, "\n")
        for (i = 1; i <= n; i++) {
            if (l[i] ~ /Requests\/sec/) { split(l[i], f, " "); rps = f[2] }
            if (l[i] ~ /^ +99%/) { split(l[i], f, " "); p99 = f[2] }
            if (l[i] ~ /Non-2xx/) { bad = l[i] }
        }
        cpu = t / hz / req
        printf "%-16s %7.0f req/s %6.0f per core  p99 %8s  talorad %6.1f us CPU/req = %6.0f per CPU-s  ratio %.2f %s\n",
               name, rps, rps / cores, p99, cpu * 1e6, 1 / cpu, 1 / cpu / verify, bad
    }'
}

verify=$(openssl speed -seconds 5 rsa4096 2>/dev/null | awk '/^rsa 4096 bits/ {print $NF}')
printf 'openssl speed rsa4096: %s verify/s on one core (%s cores here, wrk on the same machine)\n' "$verify" "$cores"
echo "GET /v1/api/wusuario/validar, $conns connections, ${duration} s, token of $(printf %s "$token" | wc -c) bytes"
# The same route without token: the guard answers 403 before any token work,
# so the difference is what the token costs (parse, claims, RS256 verify).
for scheme in http https; do
    port=$http_port; [[ $scheme == https ]] && port=$https_port
    wrk_run "$scheme token" "$scheme://127.0.0.1:$port/v1/api/wusuario/validar" "Bearer $token"
    wrk_run "$scheme no token" "$scheme://127.0.0.1:$port/v1/api/wusuario/validar"
done

# PROFILE=1: where talorad's time goes during one more plain-HTTP run.
if [[ "${PROFILE:-0}" == 1 ]]; then
    perf record -F 999 -g -p "$talorad_pid" -o "$work/perf.data" -- sleep "$duration" >/dev/null 2>&1 &
    perf_pid=$!
    wrk -t2 -c"$conns" -d"${duration}s" -H "Authorization: Bearer $token" \
        "http://127.0.0.1:$http_port/v1/api/wusuario/validar" >/dev/null
    wait "$perf_pid" || true
    perf report -i "$work/perf.data" --no-children -g none --sort "${PERF_SORT:-dso,symbol}" --percent-limit 0.7 --stdio 2>/dev/null |
        grep -v "^$" | grep -v "^#" | cut -c1-120 | head -50
fi
