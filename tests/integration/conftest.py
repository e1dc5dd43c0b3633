"""Fixtures of the black-box tests: the built daemon and a fresh working
directory for each test."""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TALORA_BIN = os.environ.get("TALORA_BIN", str(ROOT / "build" / "talorad"))


@pytest.fixture
def talorad_bin():
    assert os.access(TALORA_BIN, os.X_OK), f"{TALORA_BIN} is not built"
    return TALORA_BIN


@pytest.fixture
def workdir(tmp_path):
    """An empty installation directory; tests write their own talora.ini."""
    return tmp_path


def run_talorad(args, cwd, timeout=20, env=None):
    """Runs the daemon to completion (for the command line and start-up
    failures) and returns the completed process with bytes output."""
    full_env = dict(os.environ, TZ="UTC")
    if env:
        full_env.update(env)
    return subprocess.run([TALORA_BIN, *args], cwd=cwd, capture_output=True, timeout=timeout, env=full_env)


# ------------------------------------------------------------------ harness
# A fresh installation directory and the daemon running in it (harness.py).

from harness import Talorad, Workspace, make_certificate, read_test_env  # noqa: E402


@pytest.fixture(scope="session")
def test_env():
    """The test servers' settings (scripts/test_servers.sh), or None."""
    return read_test_env()


@pytest.fixture
def servers(test_env):
    """Skips the test when no test servers are configured."""
    if test_env is None:
        pytest.skip("TALORA_TEST_ENV is not set: no test servers")
    return test_env


@pytest.fixture(scope="session")
def certificate(tmp_path_factory):
    """(crt, key) of a self-signed certificate for localhost, made once."""
    return make_certificate(tmp_path_factory.mktemp("certificate"))


@pytest.fixture
def workspace(tmp_path, certificate, test_env):
    """A fresh installation directory (harness.Workspace); with test servers
    its signature/conexion.sdr names a database of its own on the test
    MongoDB."""
    return Workspace(tmp_path, certificate, test_env)


@pytest.fixture
def start_talorad(talorad_bin, workspace):
    """start_talorad(ws=None, wait=True, wait_https=False, timeout=90,
    extra_env=None) -> harness.Talorad, started in the workspace and stopped
    at the end of the test."""
    started = []

    def start(ws=None, wait=True, wait_https=False, timeout=90, extra_env=None):
        daemon = Talorad(ws or workspace, extra_env)
        started.append(daemon)
        return daemon.start(wait=wait, wait_https=wait_https, timeout=timeout)

    yield start
    for daemon in started:
        daemon.stop()


@pytest.fixture
def mongo_db(servers, workspace):
    """pymongo handle on the workspace's own database, dropped afterwards."""
    client = workspace.mongo_client()
    yield client[workspace.database]
    client.drop_database(workspace.database)
    client.close()


# ------------------------------------------------------------------ one daemon per module
# For modules whose tests only talk to a running server: starting it (key
# pair, connection load) once keeps them quick.


class SharedServer:
    """A running daemon on a database of its own on the test MongoDB, with
    a requests session on its main HTTPS listener (which presents the
    workspace's self-signed certificate)."""

    def __init__(self, ws, daemon, db):
        import requests
        self.ws, self.daemon, self.db = ws, daemon, db
        self.base = f"https://127.0.0.1:{ws.ports['https_app']}"
        self.http = requests.Session()

    def url(self, path):
        return self.base + path

    def request(self, method, path, **kw):
        kw.setdefault("timeout", 30)
        kw.setdefault("verify", str(self.ws.cert))
        return self.http.request(method, self.url(path), **kw)

    def add_account(self, login, password, **fields):
        """Writes a `usuario` document as the store does (password digest)."""
        import datetime
        import hashlib
        doc = {"_id": login, "login": login, "nombre": login.title(), "clave":
               hashlib.sha256(password.encode()).hexdigest(), "endpoint": "", "token": "",
               "fechacreacion": datetime.datetime(2024, 1, 2, 3, 4, 5), "estatus": 1,
               "Perfil": {"descripcion": ""}, "firmadigital": {"direccionip": "10.1.1.1"}, "Aplicacion": []}
        doc.update(fields)
        self.db["usuario"].replace_one({"_id": doc["_id"]}, doc, upsert=True)
        return doc

    def token(self, login, password):
        r = self.request("POST", "/v1/api/wusuario/login", json={"nombre": login, "clave": password})
        assert r.status_code == 200, r.text
        return r.json()["token"]


@pytest.fixture(scope="module")
def shared_server(tmp_path_factory, certificate, test_env):
    """SharedServer for the whole module; skips without test servers."""
    assert os.access(TALORA_BIN, os.X_OK), f"{TALORA_BIN} is not built"
    if test_env is None:
        pytest.skip("TALORA_TEST_ENV is not set: no test servers")
    ws = Workspace(tmp_path_factory.mktemp("shared"), certificate, test_env)
    daemon = Talorad(ws).start(wait_https=True)
    client = ws.mongo_client()
    yield SharedServer(ws, daemon, client[ws.database])
    daemon.stop()
    client.drop_database(ws.database)
    client.close()
