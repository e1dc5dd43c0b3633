#!/usr/bin/env bash
# talorad against nginx on the same directory, plain HTTP and TLS, keep-alive:
# GET of a small static file, OPTIONS / (headers only) and a 404.
# Usage: bench/http/run.sh [build-dir]   (DURATION=10 CONNECTIONS=64 by default)
# Prints one table row per case; copy the figures into bench/README.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
duration=${DURATION:-10}
conns=${CONNECTIONS:-64}
# shellcheck source=../lib.sh
source "$top/bench/lib.sh"
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx (apt-get install wrk nginx-light)"; exit 1; }

work=$(mktemp -d /tmp/talora-bench.XXXXXX)
trap 'kill $tpid $npid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p log signature public_web/www public_web/consola public_web/err tmp nginx
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout signature/talora.app.key -out signature/talora.app.crt 2>/dev/null
head -c 1400 /dev/urandom | base64 -w 100 | head -c 1400 >public_web/www/small.css
echo '<!doctype html><title>x</title>' >public_web/www/index.html
printf '[{"id":"P","driver":"puenteurl"}]' | base64 -w0 >signature/conexion.sdr
cat >talora.ini <<INI
[globals]
server_http = true
[ports]
http_app = 18080
https_app = 18443
https_app_cert = signature/talora.app.crt
https_app_key = signature/talora.app.key
https_chat = 18444
https_chat_cert = signature/talora.app.crt
https_chat_key = signature/talora.app.key
INI
"$build/talorad" >talorad.out 2>&1 &
tpid=$!

# nginx answering like the server: the site, OPTIONS / with the same seven
# headers and an empty 200, 404 for what is missing.
cat >nginx/nginx.conf <<NGX
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  include /etc/nginx/mime.types;
  server {
    listen 28080;
    listen 28443 ssl;
    ssl_protocols TLSv1.3;
    ssl_certificate $work/signature/talora.app.crt;
    ssl_certificate_key $work/signature/talora.app.key;
    root $work/public_web/www;
    location = / {
      if (\$request_method = OPTIONS) {
        add_header Content-Type application/json;
        add_header Access-Control-Allow-Methods "POST, GET, PUT, DELETE";
        add_header Access-Control-Allow-Credentials true;
        add_header Access-Control-Allow-Headers "Origin, Content-Type, Authorization, Content-Length, X-Requested-With, Host, Accept-Encoding, Referer, Accept, Content-Disposition, Content-Range, Content-Disposition, Content-Description, X-CSRF-Token";
        add_header Content-Security-Policy "default-src 'self'";
        add_header X-Xss-Protection "1; mode=block";
        add_header Strict-Transport-Security "max-age=63072000; includeSubDomains";
        return 200;
      }
    }
  }
}
NGX
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
npid=$!
for _ in $(seq 100); do
  curl -skf -o /dev/null https://127.0.0.1:18443/index.html && curl -sf -o /dev/null http://127.0.0.1:28080/index.html && break
  sleep 0.2
done

hz=$(getconf CLK_TCK)
# The server's own CPU time per request is the fairer figure: wrk shares the
# same cores, and how it splits them moves the rates by up to 20 %.
run() {  # name url lua pid...
  local args=(-t2 -c"$conns" -d"${duration}s" --latency)
  [[ -n "$3" ]] && args+=(-s "$top/bench/http/$3")
  local out before after
  before=$(cpu_ticks "${@:4}")
  out=$(wrk "${args[@]}" "$2")
  after=$(cpu_ticks "${@:4}")
  local rps p99 requests
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  printf '%-28s %12s req/s  p99 %-8s %6.1f us CPU/req\n' "$1" "$rps" "$p99" \
    "$(awk -v t=$((after - before)) -v hz="$hz" -v n="$requests" 'BEGIN {print t / hz / n * 1e6}')"
}

for scheme in http https; do
  tport=18080 nport=28080
  [[ $scheme == https ]] && tport=18443 nport=28443
  for server in talorad nginx; do
    port=$tport procs=("$tpid")
    [[ $server == nginx ]] && port=$nport procs=("$npid" $(pgrep -P "$npid"))
    run "$server $scheme static" "$scheme://127.0.0.1:$port/small.css" "" "${procs[@]}"
    run "$server $scheme OPTIONS /" "$scheme://127.0.0.1:$port/" options.lua "${procs[@]}"
    run "$server $scheme 404" "$scheme://127.0.0.1:$port/no-such-file" "" "${procs[@]}"
  done
done
echo "talorad peak RSS: $(awk '/VmHWM/ {print $2, $3}' /proc/$tpid/status)"
