#!/usr/bin/env bash
# Compares the static file path with nginx on loopback, with wrk.
#   bench/http_static/run.sh [build-dir]   (default: build; talora_http must be built there)
# Bounded: each wrk run lasts DURATION seconds (default 8); everything started
# here is stopped at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-8}"
work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx workers run as another user
mkdir -p "$work/site"
head -c 1024 /dev/urandom | base64 -w 80 >"$work/site/index.html"
cp "$work/site/index.html" "$work/site/small.css"
head -c 102400 /dev/urandom >"$work/site/big.bin"

g++ -std=c++2b -O2 -I"$root/src" "$here/static_server.cpp" "$build/src/platform/http/libtalora_http.a" \
    -lssl -lcrypto -lre2 -lpthread -o "$work/static_server"

cat >"$work/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    include /etc/nginx/mime.types;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    server { listen 127.0.0.1:18181; root $work/site; }
}
CONF
nginx -c "$work/nginx.conf"
"$work/static_server" "$work/site" 18182 & pids+=($!)
"$work/static_server" "$work/site" 18183 workers & pids+=($!)
sleep 0.5

printf '%-12s %-10s %12s\n' path server requests/s
for path in / /small.css /big.bin; do
    for entry in nginx:18181 io-thread:18182 workers:18183; do
        name=${entry%%:*}
        port=${entry##*:}
        out=$(wrk -t2 -c100 -d"${duration}s" "http://127.0.0.1:$port$path")
        rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
        errors=$(awk '/Non-2xx/ {print "(" $5 " non-2xx answers)"}' <<<"$out")
        printf '%-12s %-10s %12s %s\n' "$path" "$name" "$rps" "$errors"
    done
done
