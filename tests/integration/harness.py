"""Black-box harness: a fresh installation directory per test and the built
daemon running in it.

    ws = Workspace(root, cert)            # talora.ini, signature/, log/, served dirs
    ws.set_ini("globals", "server_http", "false")
    ws.write_connections([ws.mongo_record()])   # signature/conexion.sdr
    d = Talorad(ws).start(wait_https=False)     # waits for the status table
    d.status_rows(); d.log("system"); d.stdout(); d.stop()

The test servers (PostgreSQL, MariaDB, the MongoDB stand-in, the ODBC data
source) come from the env.sh named by TALORA_TEST_ENV (scripts/test_servers.sh);
their variables also go into the daemon's environment (PGPORT, ODBCSYSINI,
ODBCINI), with TZ=UTC. conftest.py wraps all this in fixtures.
"""
import base64
import json
import os
import pathlib
import secrets
import shutil
import signal
import socket
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
TALORA_BIN = os.environ.get("TALORA_BIN", str(ROOT / "build" / "talorad"))

HEADINGS = ["DRIVER", "ORIGEN DE DATOS", "DESCRIPCION", "ESTATUS"]

# Directories the server serves or writes into; it creates none of them.
SERVED_DIRS = [
    "signature",
    "log",
    "public_web/www/cdn",
    "public_web/www/js",
    "public_web/www/quivora/inc",
    "public_web/consola",
    "public_web/err",
    "tmp/file/out",
    "tmp/file/cdn",
    "tmp/qr",
]


def read_test_env():
    """The KEY='value' lines of TALORA_TEST_ENV's file, or None without it."""
    path = os.environ.get("TALORA_TEST_ENV")
    if not path:
        return None
    values = {}
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("export "):
            line = line[len("export "):]
        key, sep, value = line.partition("=")
        if not sep:
            continue
        if len(value) >= 2 and value[0] == value[-1] == "'":
            value = value[1:-1]
        values[key] = value
    return values


# The URI screen answers 409 for "xxd" or "php" anywhere in a request target
# (its rule "<?php" makes the "<" optional), and the base64url signature of a
# token holds one of them about once in 200 logins. Tests that send a token in
# the query log in again (exp, in seconds, gives a new signature) until the
# token is clean.
SCREENED_IN_A_TOKEN = ("xxd", "php")


def token_for_query(login):
    """login() returns a fresh token; returns one the URI screen lets pass."""
    for _ in range(5):
        token = login()
        if not any(text in token for text in SCREENED_IN_A_TOKEN):
            return token
        time.sleep(1.1)
    raise AssertionError("five tokens in a row hold a screened text")


# Ports handed out stay bound (SO_REUSEADDR, never listening) for the whole
# run: the kernel then gives them to no other bind(0) or outgoing connection,
# and free_port never returns one twice, while the daemon, whose listeners
# also set SO_REUSEADDR, can still listen on them. A released port could be
# taken by another listener of the test before the daemon binds it.
_reserved = []


def free_port():
    """A port no one listens on, kept so until the run ends; a connection
    to it is refused."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _reserved.append(s)
    return s.getsockname()[1]


def make_certificate(directory):
    """A self-signed certificate for localhost / 127.0.0.1: (crt, key)."""
    directory = pathlib.Path(directory)
    crt, key = directory / "talora.app.crt", directory / "talora.app.key"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", str(key), "-out", str(crt)],
        check=True, capture_output=True)
    return crt, key


def mongo_address(env):
    """(host, port) of the test MongoDB."""
    if env.get("TALORA_TEST_MONGO_HOST"):
        return env["TALORA_TEST_MONGO_HOST"], env["TALORA_TEST_MONGO_PORT"]
    from pymongo import uri_parser
    host, port = uri_parser.parse_uri(env["TALORA_TEST_MONGO_URI"])["nodelist"][0]
    return host, str(port)


def connection_list_text(records):
    """The content of signature/conexion.sdr for a list of records."""
    return base64.b64encode(json.dumps(records).encode()).decode()


def parse_status_table(text):
    """Rows (lists of four texts) of the last status table printed in
    `text`, or None while its closing border has not been printed. Cells are
    cut at the column borders; a line whose ESTATUS cell is empty continues
    the row above (a long cell wrapped between words)."""
    lines = text.split("\n")
    heading = None
    for i, line in enumerate(lines):
        if line.startswith("|") and [c.strip() for c in line.strip("|").split("|")] == HEADINGS:
            heading = i
    if heading is None or heading == 0:
        return None
    border = lines[heading - 1]
    if not border.startswith("+"):
        return None
    cuts = [i for i, ch in enumerate(border) if ch == "+"]
    rows = []
    for line in lines[heading + 2:]:
        if line == border:
            return rows
        if not line.startswith("|"):
            return None
        cells = [line[a + 2:b - 1].rstrip() for a, b in zip(cuts, cuts[1:])]
        if rows and cells[-1] == "":
            rows[-1] = [f"{old} {new}".strip() if new else old for old, new in zip(rows[-1], cells)]
        else:
            rows.append(cells)
    return None


class Workspace:
    """A fresh installation directory: talora.ini with free ports, the
    certificate as signature/talora.app.crt/.key, log/ and the served
    directories, and (with test servers) signature/conexion.sdr naming a
    database of its own on the test MongoDB."""

    def __init__(self, root, cert, env=None):
        self.root = pathlib.Path(root)
        self.path = self.root / "work"
        self.env = env
        for d in SERVED_DIRS:
            (self.path / d).mkdir(parents=True, exist_ok=True)
        crt, key = cert
        shutil.copy(crt, self.path / "signature" / "talora.app.crt")
        shutil.copy(key, self.path / "signature" / "talora.app.key")
        self.cert = self.path / "signature" / "talora.app.crt"
        self.ports = {name: free_port() for name in ("http_app", "https_app", "https_chat", "https_dev")}
        self.ini = {
            "globals": {"banner": "false", "server_http": "true", "server_dev": "false", "server_php": "false",
                        "other_paths": "false"},
            "paths": {"log": "log"},
            "ports": {
                "http_app": str(self.ports["http_app"]),
                "https_app": str(self.ports["https_app"]),
                "https_app_cert": "signature/talora.app.crt",
                "https_app_key": "signature/talora.app.key",
                "https_chat": str(self.ports["https_chat"]),
                "https_chat_cert": "signature/talora.app.crt",
                "https_chat_key": "signature/talora.app.key",
                "https_dev": str(self.ports["https_dev"]),
            },
            "nomina": {"host_nomina": "http://127.0.0.1:9"},
            "hosts": {},
            "servidor": {},
        }
        self.database = "t_" + secrets.token_hex(6)
        if env:
            self.write_connections([self.mongo_record()])

    # ---------------------------------------------------------- settings

    def set_ini(self, section, key, value):
        self.ini.setdefault(section, {})[key] = str(value)

    def write_ini(self):
        out = []
        for section, keys in self.ini.items():
            out.append(f"[{section}]")
            out.extend(f"{k} = {v}" for k, v in keys.items())
            out.append("")
        (self.path / "talora.ini").write_text("\n".join(out))

    # ---------------------------------------------------------- connection list

    @property
    def connections_file(self):
        return self.path / "signature" / "conexion.sdr"

    def mongo_record(self, id="MGDBA", database=None, **fields):
        """A "mongodb" record for the test MongoDB (this workspace's database)."""
        host, port = mongo_address(self.env)
        record = {"id": id, "driver": "mongodb", "usuario": "", "basedatos": database or self.database, "clave": "",
                  "host": host, "puerto": port, "url": "", "descripcion": "MongoDB v.4.4.0", "estatus": True}
        record.update(fields)
        return record

    def write_connections(self, records):
        self.write_connections_text(connection_list_text(records))

    def write_connections_text(self, text):
        self.connections_file.write_text(text)

    def remove_connections(self):
        self.connections_file.unlink(missing_ok=True)

    # ---------------------------------------------------------- test servers

    def relational_fields(self, prefix):
        """usuario/basedatos/clave/host/puerto of a test server ("PG", "MYSQL")."""
        p = f"TALORA_TEST_{prefix}_"
        e = self.env
        return {"usuario": e[p + "USER"], "basedatos": e[p + "DATABASE"], "clave": e[p + "PASSWORD"],
                "host": e[p + "HOST"], "puerto": e[p + "PORT"]}

    def mongo_client(self):
        import pymongo
        host, port = mongo_address(self.env)
        return pymongo.MongoClient(host, int(port), serverSelectionTimeoutMS=10000)


class Talorad:
    """The daemon running in a workspace, its output collected in files next
    to (not inside) the working directory."""

    def __init__(self, workspace, extra_env=None):
        self.ws = workspace
        self.proc = None
        self.stdout_path = workspace.root / "stdout.txt"
        self.stderr_path = workspace.root / "stderr.txt"
        env = dict(os.environ)
        if workspace.env:
            env.update(workspace.env)
        env["TZ"] = "UTC"
        env.update(extra_env or {})
        self.env = env

    def start(self, wait=True, wait_https=False, timeout=90):
        """Writes talora.ini and starts the daemon; with `wait`, returns once
        the status table is printed (and, with `wait_https`, once the https
        port accepts connections)."""
        self.ws.write_ini()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([TALORA_BIN], cwd=self.ws.path, stdout=out, stderr=err, env=self.env,
                                         stdin=subprocess.DEVNULL)
        if wait:
            self.wait_ready(wait_https=wait_https, timeout=timeout)
        return self

    def wait_ready(self, wait_https=False, timeout=90):
        deadline = time.monotonic() + timeout
        while self.status_rows() is None:
            if self.proc.poll() is not None:
                raise AssertionError(f"talorad ended ({self.proc.returncode}) before its status table:\n"
                                     f"{self.stdout()}\n{self.stderr()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"no status table within {timeout} s:\n{self.stdout()}")
            time.sleep(0.05)
        if wait_https:
            port = int(self.ws.ini["ports"]["https_app"])
            while not self._accepts(port):
                if self.proc.poll() is not None:
                    raise AssertionError(f"talorad ended ({self.proc.returncode}) before listening:\n{self.stderr()}")
                if time.monotonic() > deadline:
                    raise AssertionError(f"https port {port} not open within {timeout} s")
                time.sleep(0.05)
        return self

    @staticmethod
    def _accepts(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            return False

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def stop(self, grace=5):
        """SIGTERM to the process id, SIGKILL after `grace` seconds."""
        if self.proc is None or self.proc.poll() is not None:
            return
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    # ---------------------------------------------------------- output

    def stdout(self):
        return self.stdout_path.read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def stdout_lines(self):
        return self.stdout().splitlines()

    def status_rows(self):
        """The printed status table as rows of four texts (None before it)."""
        return parse_status_table(self.stdout())

    def log_path(self, name):
        """log/<name>.log under the log directory of the settings."""
        directory = self.ws.ini["paths"]["log"] if self.ws.ini["globals"].get("other_paths") == "true" else "log"
        return self.ws.path / directory / f"{name}.log"

    def log(self, name):
        """Text of "cache", "query" or "system" log ("" when missing)."""
        p = self.log_path(name)
        return p.read_text("utf-8", "replace") if p.exists() else ""

    def log_messages(self, name):
        """The messages of a log file: each line without prefix, date, time and
        source position."""
        out = []
        for line in self.log(name).splitlines():
            parts = line.split(": ", 2)
            out.append(parts[2] if len(parts) == 3 else line)
        return out
