#!/usr/bin/env bash
# Runs the server locally: builds it, prepares a working directory under
# run/ (settings, self-signed certificates, served directories, the MongoDB
# stand-in as system database) and starts build/talorad in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh

dir=${TALORA_RUN_DIR:-$top/run}
mkdir -p "$dir"/{signature,log,public_web/www/{cdn,js,quivora/inc},public_web/consola,public_web/err,tmp/file/out,tmp/file/cdn,tmp/qr}
cd "$dir"

# Self-signed certificate for every TLS listener, made once.
if [[ ! -f signature/talora.app.crt ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout signature/talora.app.key -out signature/talora.app.crt 2>/dev/null
  echo "run: self-signed certificate written to $dir/signature/talora.app.crt"
fi

if [[ ! -f talora.ini ]]; then
  cat >talora.ini <<'INI'
# Talora Server settings; see README.md for every key.
[globals]
banner = true
server_http = true
server_dev = false
server_php = false
other_paths = false

[paths]
log = log

[ports]
http_app = 8080
https_app = 8443
https_app_cert = signature/talora.app.crt
https_app_key = signature/talora.app.key
https_chat = 8444
https_chat_cert = signature/talora.app.crt
https_chat_key = signature/talora.app.key
https_dev = 8445

[nomina]
host_nomina = http://127.0.0.1:9090

[hosts]

[servidor]
workers = 64
sql_pool_max = 16
outbound_timeout = 30
max_body_mb = 1024
INI
  echo "run: sample settings written to $dir/talora.ini"
fi

[[ -f public_web/www/index.html ]] || echo '<!doctype html><title>Talora Server</title><h1>Talora Server</h1>' >public_web/www/index.html
[[ -f public_web/consola/index.html ]] || echo '<!doctype html><title>Consola</title><h1>Consola</h1>' >public_web/consola/index.html

# The system database: a real MongoDB when TALORA_MONGO_URI names one
# (then write signature/conexion.sdr yourself), otherwise the stand-in,
# persisting to run/data/quenlor.json.
standin_pid=""
if [[ -z "${TALORA_MONGO_URI:-}" && -f "$top/tests/support/mongo_standin.py" ]]; then
  mkdir -p data
  port=${TALORA_MONGO_PORT:-27017}
  /usr/bin/python3 "$top/tests/support/mongo_standin.py" --port "$port" --data data/quenlor.json >log/standin.out 2>&1 &
  standin_pid=$!
  for _ in $(seq 50); do grep -q listening log/standin.out 2>/dev/null && break; sleep 0.1; done
  echo "run: MongoDB stand-in on 127.0.0.1:$port as system database (data in $dir/data/quenlor.json)"
  if [[ ! -f signature/conexion.sdr ]]; then
    printf '[{"id":"MGDBA","driver":"mongodb","usuario":"","basedatos":"quenlor","clave":"","host":"127.0.0.1","puerto":"%s","url":"","descripcion":"MongoDB v.4.4.0","estatus":true}]' "$port" |
      base64 -w0 >signature/conexion.sdr
  fi
fi
trap '[[ -n "$standin_pid" ]] && kill "$standin_pid" 2>/dev/null' EXIT

# The first account, so one can log in at once: login "admin", password from
# TALORA_ADMIN_PASSWORD or generated and printed here (only on the first run;
# an existing account is left as it is).
if [[ -f signature/conexion.sdr ]]; then
  "$top/build/talora-cuenta" || echo "run: the first account could not be written (see above)"
fi

"$top/build/talorad"
