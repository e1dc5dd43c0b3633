"""The dynamic login: a stored definition decides, the token carries its
rows, and a trace of the login is kept."""
import base64
import json

import pytest
import requests

from test_engine_support import motor, wait_for  # noqa: F401


@pytest.fixture(scope="module")
def clave(motor):
    with motor.pg_table("clave", "usuario text, clave text, rol text", "('ana', 'x1', 'admin')") as t:
        yield motor.define(f"SELECT usuario, rol FROM {t} WHERE usuario='$0' AND clave='$1'")


def access(motor, body):
    return requests.post(f"{motor.base}/v1/api/wusuario/access", data=json.dumps(body), timeout=30)


def claims(token):
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


def test_rows_grant_a_dynamic_token(motor, clave):
    r = access(motor, {"funcion": clave, "parametros": "ana,x1"})
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["token", "contenido"] and body["contenido"] is None
    c = claims(body["token"])
    assert list(c) == ["Usuario", "exp", "iss"]
    assert c["Usuario"] == [{"rol": "admin", "usuario": "ana"}]
    assert c["iss"] == "Quenlor Technologies Dynamic"
    # the token opens the dynamic routes, not the user routes
    auth = {"Authorization": "Bearer " + body["token"]}
    r = requests.post(f"{motor.base}/v1/api/accion:K", headers=auth,
                      data=json.dumps({"funcion": clave, "parametros": "ana,x1"}), timeout=30)
    assert r.status_code == 200 and json.loads(r.content)["Cuerpo"] == [{"rol": "admin", "usuario": "ana"}]
    r = requests.get(f"{motor.base}/v1/api/wusuario/validar", headers=auth, timeout=30)
    assert (r.status_code, r.json()["msj"]) == (403, "Acceso denegado")
    # the trace of the login
    traza = wait_for(lambda: motor.db["traza"].find_one({"log": "Inicio de sesión", "msj.usuario": "ana"}))
    assert traza["documento"] == "Usuario" and traza["ip"] == "127.0.0.1"
    assert traza["msj"] == [{"rol": "admin", "usuario": "ana"}] and "segundos" in traza


@pytest.mark.parametrize("body", [{"funcion": "nadie"}, {}, "not an object"])
def test_no_rows_is_refused(motor, clave, body):
    if body == {"funcion": "nadie"}:
        body = {"funcion": clave, "parametros": "ana,mala"}
    r = access(motor, body)
    assert r.status_code == 403
    assert r.headers["Content-Type"] == "application/text"
    assert r.content == b"Acceso denegado"
