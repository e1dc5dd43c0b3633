"""The command line: help text, version screen, unknown switches, and a
missing or broken talora.ini."""
import re

import pytest

from conftest import run_talorad

HELP = (
    "\n"
    "talorad - Talora Server Ver.1.0.1-9b0ac3a linux para arquitecturas amd64\n"
    "\n"
    "Usar: talorad [OPTIONS]\n"
    "\n"
    "DESCRIPCION\n"
    "\tTalora Server Enterprise es una plataforma para arquitecturas empresariales \n"
    "\tque estará operativa para su organización ampliando la relación entre \n"
    "\tsistemas de diferentes naturaleza, así como la colaboración de sus \n"
    "\ttecnologías adyacentes.\n"
    "\n"
    "OPCIONES\n"
    "\t-v string\n"
    "\tMuestra la version del sistema.\n"
    "\n"
    "\t-id string \n"
    "\tIdentificador generado por Talora Server\n"
    "\n"
    "\t-driver string \n"
    "\tIdentificador generado por Talora Server\n"
    "\n"
).encode()


@pytest.mark.parametrize("args", [["-h"], ["-h", "-v"], ["-v", "-h"], ["--h"], ["-h", "extra", "-zzz"]])
def test_help_text_byte_for_byte(talorad_bin, workdir, args):
    r = run_talorad(args, workdir)
    assert r.returncode == 1
    assert r.stdout == HELP
    assert r.stderr == b""


def test_version_screen(talorad_bin, workdir):
    r = run_talorad(["-v"], workdir)
    assert r.returncode == 1
    out = r.stdout.decode()
    assert out.startswith("\n\033[34m")
    lines = out.split("\n")
    tail = lines[lines.index("Quenlor Technologies") - 1:]
    assert tail[0] == ""
    assert tail[1:] == [
        "Quenlor Technologies",
        "",
        "Version:  1.0.1-9b0ac3a",
        "Fecha:  2025-06-28 21:05:08",
        "Compilacion:  Enterprise Server",
        "",
        tail[7],
        tail[8],
        "",
        "",
        "",
    ]
    assert tail[7].startswith("Autor:  ") and tail[8].startswith("Pagina:  ")
    # The art is drawn over several lines before the reset code.
    art = out[: out.index("\033[0m")]
    assert art.count("\n") >= 5


@pytest.mark.parametrize("arg,name", [("-id", "id"), ("-driver", "driver"), ("--x", "x"), ("-v=maybe", None)])
def test_unknown_switch_is_rejected_with_usage(talorad_bin, workdir, arg, name):
    r = run_talorad([arg, "x"], workdir)
    assert r.returncode == 2
    err = r.stderr.decode()
    first, rest = err.split("\n", 1)
    if name:
        assert first == f"flag provided but not defined: -{name}"
    else:
        assert first == 'invalid boolean value "maybe" for -v: parse error'
    assert rest == (
        f"Usage of {talorad_bin}:\n"
        "  -h\tMostrar en pantalla detalles de la cabecera\n"
        "  -v\tMostrar la version del sistema\n"
    )
    assert r.stdout == b""


def test_missing_configuration_stops_start_up(talorad_bin, workdir):
    r = run_talorad([], workdir)
    assert r.returncode == 1
    assert r.stdout == b"Fail to read file: open talora.ini: no such file or directory"
    assert re.fullmatch(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Error iniciando configuracion talora.ini\n", r.stderr)


def test_broken_configuration_stops_start_up(talorad_bin, workdir):
    (workdir / "talora.ini").write_text("[globals]\nthis line has no separator\n")
    r = run_talorad([], workdir)
    assert r.returncode == 1
    assert r.stdout == b"Fail to read file: key-value delimiter not found: this line has no separator"
    assert b"Error iniciando configuracion talora.ini" in r.stderr
