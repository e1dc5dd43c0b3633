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
