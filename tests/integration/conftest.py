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
