# Set-up shared by the benchmark scripts; sourced, never run. The caller
# keeps `pids` (processes to stop on exit) and `work` (its temporary
# directory).

# cpu_ticks PID...: user + system CPU time of the processes in clock ticks
# (getconf CLK_TCK a second); a process that is gone counts 0.
cpu_ticks() {
    local total=0 p
    for p in "$@"; do
        [[ -r "/proc/$p/stat" ]] && total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
    echo "$total"
}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_standin ROOT: the MongoDB stand-in in memory on a free port, its port
# in `mongo_port` and its process id in `mongo_pid`.
start_standin() {
    /usr/bin/python3 "$1/tests/support/mongo_standin.py" --port 0 >"$work/standin.log" 2>&1 & pids+=($!)
    mongo_pid=$!
    mongo_port=""
    for _ in $(seq 100); do
        mongo_port=$(sed -n 's/^mongo-standin listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/standin.log")
        [[ -n "$mongo_port" ]] && return 0
        sleep 0.1
    done
    cat "$work/standin.log"
    echo "the MongoDB stand-in did not start"
    exit 1
}

# bench_workspace DIR MONGO_HOST MONGO_PORT DATABASE: a daemon work directory
# with a self-signed certificate, a talora.ini on free ports (`http_port`,
# `https_port`) and a connection list naming that system database.
bench_workspace() {
    local ws=$1 mhost=$2 mport=$3 db=$4 chat_port
    http_port=$(free_port)
    https_port=$(free_port)
    chat_port=$(free_port)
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
        "$db" "$mhost" "$mport" | base64 -w0 >"$ws/signature/conexion.sdr"
}
