"""Accounts and logins over HTTPS with real tokens: the first-account
command, local, web-user and delegated logins (a local HTTP server plays the
outside checking service), account creation, listing, password change and
the preflight answers. The MongoDB stand-in is the system database."""
import base64
import hashlib
import http.server
import json
import os
import pathlib
import subprocess
import threading
import time

import pytest
import requests

from conftest import TALORA_BIN
from harness import connection_list_text, free_port

CUENTA_BIN = str(pathlib.Path(TALORA_BIN).parent / "talora-cuenta")

REFUSAL = (403, "application/text", b"Usuario y clave no validas\n")
ZERO = "0001-01-01T00:00:00Z"


def digest(password):
    return hashlib.sha256(password.encode()).hexdigest()


def claims(token):
    """The payload of a compact token as JSON."""
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def refusal(r):
    return r.status_code, r.headers.get("Content-Type"), r.content


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.05)


# ------------------------------------------------------------------ delegated checking service


class CheckingService:
    """A stand-in for an outside password-checking service: /ok answers 200
    with a JSON body, /no answers 401; every request is recorded."""

    BODY = b'{"sesion":"s-1","nivel":3}'

    def __init__(self):
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                service.requests.append((self.path, dict(self.headers), self.rfile.read(length)))
                status, body = (200, CheckingService.BODY) if self.path == "/ok" else (401, b"no")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def checking_service():
    service = CheckingService()
    yield service
    service.close()


@pytest.fixture(scope="module")
def srv(shared_server):
    shared_server.add_account("admin", "Adm1n!", token="tk-1", firmadigital={"direccionip": "10.1.1.1"},
                              Aplicacion=[{"id": "A1", "nombre": "Nomina", "url": "", "origen": "", "comentario": "",
                                           "version": "", "autor": "", "Rol": {"nombre": "jefe", "descipcion": "d"}}])
    return shared_server


@pytest.fixture(scope="module")
def admin_token(srv):
    return srv.token("admin", "Adm1n!")


# ------------------------------------------------------------------ first account


def run_cuenta(ws, *args, password=None):
    env = dict(os.environ, TZ="UTC")
    env.pop("TALORA_ADMIN_PASSWORD", None)
    if password is not None:
        env["TALORA_ADMIN_PASSWORD"] = password
    return subprocess.run([CUENTA_BIN, *args], cwd=ws.path, env=env, capture_output=True, text=True, timeout=60)


def test_first_account_command(workspace, mongo_db, start_talorad):
    assert os.access(CUENTA_BIN, os.X_OK), f"{CUENTA_BIN} is not built"
    # From the connection list of the working directory, password from the environment.
    r = run_cuenta(workspace, password="Primera-1")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Creando Usuario" in r.stdout
    assert "Primera-1" not in r.stdout
    doc = mongo_db["usuario"].find_one({"_id": "admin"})
    assert doc["login"] == "admin" and doc["nombre"] == "Administrador"
    assert doc["clave"] == digest("Primera-1")
    # Once there, the account is left alone.
    r = run_cuenta(workspace, password="Otra-2")
    assert r.returncode == 0 and "ya existe" in r.stdout, r.stdout
    assert mongo_db["usuario"].find_one({"_id": "admin"})["clave"] == digest("Primera-1")

    # Without a password one is generated and printed once; the list may be named.
    other = workspace.path / "otra.sdr"
    other.write_text(connection_list_text([workspace.mongo_record()]))
    r = run_cuenta(workspace, "-l", "ops", "-n", "Operaciones", "--correo", "ops@x.org", "-c", str(other))
    assert r.returncode == 0, r.stdout + r.stderr
    generated = [line.split()[2] for line in r.stdout.splitlines() if line.startswith("Clave generada:")]
    assert len(generated) == 1 and len(generated[0]) == 20
    assert mongo_db["usuario"].find_one({"_id": "ops"})["clave"] == digest(generated[0])

    start_talorad(workspace, wait_https=True)
    base = f"https://127.0.0.1:{workspace.ports['https_app']}"
    for login, password in (("admin", "Primera-1"), ("ops", generated[0])):
        r = requests.post(base + "/v1/api/wusuario/login", json={"nombre": login, "clave": password},
                          verify=str(workspace.cert), timeout=30)
        assert r.status_code == 200, (login, r.text)


def test_first_account_command_failures(workspace, servers):
    for args in (["-x", "1"], ["-l"], ["-l", ""]):
        r = run_cuenta(workspace, *args, password="p")
        assert r.returncode == 2 and "Uso:" in r.stderr, args
    r = run_cuenta(workspace, "-h")
    assert r.returncode == 0 and "TALORA_ADMIN_PASSWORD" in r.stdout
    # A list without any MongoDB record.
    workspace.write_connections([{"id": "P", "driver": "puenteurl"}])
    r = run_cuenta(workspace, password="p")
    assert r.returncode == 1 and "ninguna base de datos mongodb" in r.stdout
    # A MongoDB that does not answer.
    workspace.write_connections([workspace.mongo_record(host="127.0.0.1", puerto=str(free_port()))])
    r = run_cuenta(workspace, password="p")
    assert r.returncode == 1 and r.stdout.strip(), r.stdout


# ------------------------------------------------------------------ local logins


def test_local_login_token_and_trace(srv):
    before = srv.db["traza"].count_documents({"usuario": "admin"})
    now = int(time.time())
    r = srv.request("POST", "/v1/api/wusuario/login", json={"nombre": "admin", "clave": "Adm1n!"})
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    body = r.json()
    assert list(body) == ["token", "contenido"] and body["contenido"] == ""
    c = claims(body["token"])
    assert list(c) == ["Usuario", "exp", "iss"]
    assert c["iss"] == "Quenlor Technologies"
    assert now + 8 * 3600 - 5 <= c["exp"] <= now + 8 * 3600 + 5
    user = c["Usuario"]
    assert user["id"] == "admin" and user["usuario"] == "admin" and "clave" not in user
    # The plain lookup keeps the signature data, the token and the roles.
    assert user["token"] == "tk-1"
    assert user["FirmaDigital"]["direccionip"] == "10.1.1.1"
    assert user["Aplicacion"][0]["Rol"] == {"nombre": "jefe", "descripcion": "d"}

    assert srv.db["traza"].count_documents({"usuario": "admin"}) == before + 1
    trace = srv.db["traza"].find({"usuario": "admin"}).sort("fecha", -1)[0]
    assert trace["log"] == "Inicio de sesión" and trace["documento"] == "Usuario"
    assert trace["ip"] == "127.0.0.1" and trace["id"] == "" and trace["rs"] == "" and trace["accion"] is None
    assert trace["Duracion"]["duracion"] == 0 and trace["Duracion"]["segundos"] == 0


def test_login_v2_leaves_out_signature_token_and_roles(srv):
    r = srv.request("POST", "/v1/api/wusuario/loginV2", json={"nombre": "admin", "clave": "Adm1n!"})
    assert r.status_code == 200 and r.json()["contenido"] == ""
    user = claims(r.json()["token"])["Usuario"]
    assert "token" not in user and "clave" not in user
    assert user["FirmaDigital"] == {"tiempo": ZERO}
    assert user["Aplicacion"][0]["Rol"] == {}
    assert user["Aplicacion"][0]["nombre"] == "Nomina"


@pytest.mark.parametrize("path", ["/v1/api/wusuario/login", "/v1/api/wusuario/loginV2"])
@pytest.mark.parametrize("body", [
    {"nombre": "admin", "clave": "adm1n!"},          # other letter case
    {"nombre": "admin", "clave": ""},
    {"nombre": "nadie", "clave": "Adm1n!"},
    {"login": "admin", "clave": "Adm1n!"},           # the name travels in `nombre` only
    {"nombre": "admin", "clave": digest("Adm1n!")},  # the digest is not the password
    {"nombre": {"$ne": ""}, "clave": "Adm1n!"},     # no operator reaches the query
    "not json",
    "",
])
def test_login_refusals(srv, path, body):
    data = body if isinstance(body, str) else json.dumps(body)
    r = srv.request("POST", path, data=data)
    assert refusal(r) == REFUSAL


def test_account_with_empty_login_cannot_log_in(srv):
    # Found under the empty name, but a record without login is no account.
    srv.add_account("", "vacia")
    try:
        r = srv.request("POST", "/v1/api/wusuario/login", json={"login": "", "clave": "vacia"})
        assert refusal(r) == REFUSAL
    finally:
        srv.db["usuario"].delete_one({"_id": ""})


# ------------------------------------------------------------------ delegated check


def test_delegated_login(srv, checking_service):
    srv.add_account("deleg", "no-se-usa", endpoint=checking_service.url("/ok"), token="tk-d",
                    firmadigital={"direccionip": "9.9.9.9"})
    traces = srv.db["traza"].count_documents({"usuario": "deleg"})
    for path in ("/v1/api/wusuario/login", "/v1/api/wusuario/loginV2"):
        checking_service.requests.clear()
        r = srv.request("POST", path, json={"nombre": "deleg", "clave": "la-de-fuera"})
        assert r.status_code == 200, r.text
        body = r.json()
        assert base64.b64decode(body["contenido"]) == CheckingService.BODY
        user = claims(body["token"])["Usuario"]
        assert user["usuario"] == "deleg" and user["endpoint"] == checking_service.url("/ok")
        assert "token" not in user and "clave" not in user and user["FirmaDigital"] == {"tiempo": ZERO}
        (req_path, headers, sent), = checking_service.requests
        assert req_path == "/ok"
        assert sent == b'{"codUsuario":"deleg","clave":"la-de-fuera"}'
        assert headers["Content-Type"] == "application/json; charset=UTF-8"
    # No trace for delegated logins; LoginV2 prints the answer's bytes.
    assert srv.db["traza"].count_documents({"usuario": "deleg"}) == traces
    printed = "[" + " ".join(str(b) for b in CheckingService.BODY) + "]"
    wait_for(lambda: printed in srv.daemon.stdout())


def test_delegated_login_refused_or_unreachable(srv, checking_service):
    for endpoint in (checking_service.url("/no"), f"http://127.0.0.1:{free_port()}/ok", "http://[bad"):
        srv.add_account("deleg2", "local", endpoint=endpoint)
        for path in ("/v1/api/wusuario/login", "/v1/api/wusuario/loginV2"):
            # The local password does not help either.
            r = srv.request("POST", path, json={"nombre": "deleg2", "clave": "local"})
            assert refusal(r) == REFUSAL, (endpoint, path)


# ------------------------------------------------------------------ web users


def test_web_user_login(srv):
    srv.db["wusuario"].insert_many([
        {"id": "W1", "cedula": "V100", "clave": digest("web"), "nombre": "Luis", "componente": "EJ",
         "token": "wt", "roles": {"nombre": "titular", "descipcion": "rol"},
         "firmadigital": {"direccionip": "1.1.1.1"}, "perfil": {"descripcion": "p"}},
        {"id": "W2", "cedula": "V200", "clave": digest("web"), "nombre": "Sin componente", "componente": ""},
    ])
    path = "/v1/api/velsa/api/web/loginWsx"
    r = srv.request("POST", path, json={"cedula": "V100", "clave": "web"})
    assert r.status_code == 200
    assert r.headers["Access-Control-Allow-Origin"] == "*"
    assert r.headers["Access-Control-Allow-Credentials"] == "true"
    body = r.json()
    assert body["contenido"] is None
    c = claims(body["token"])
    assert c["iss"] == "Quenlor Technologies"
    web = c["Usuario"]
    assert web["cedula"] == "V100" and web["componente"] == "EJ" and "clave" not in web and "token" not in web
    assert web["Roles"] == {"nombre": "titular", "descripcion": "rol"}
    assert web["FirmaDigital"] == {"tiempo": ZERO}
    # A web-user token passes the user guard.
    r2 = srv.request("GET", "/v1/api/wusuario/validar", headers={"Authorization": "Bearer " + body["token"]})
    assert r2.status_code == 200 and r2.json()["msj"] == "Acceso Autorizado"

    r = srv.request("POST", path, json={"cedula": "V200", "clave": "web"})
    assert (r.status_code, r.content) == (200, b"")

    for wrong in ({"cedula": "V100", "clave": "WEB"}, {"cedula": "V999", "clave": "web"}, "{"):
        r = srv.request("POST", path, data=wrong if isinstance(wrong, str) else json.dumps(wrong))
        assert refusal(r) == REFUSAL
    wait_for(lambda: "Error en la conexion del usuario" in srv.daemon.stdout())


# ------------------------------------------------------------------ accounts


def test_crear_stores_a_new_account(srv, admin_token):
    auth = {"Authorization": "Bearer " + admin_token}
    for path, login in (("/v1/api/wusuario/crear", "maria"), ("/v1/api/wusuario/obtenerjwt", "jose")):
        r = srv.request("POST", path, headers=auth,
                        json={"id": login, "usuario": login, "nombre": login.upper(), "clave": "Pw-" + login})
        assert r.status_code == 200, r.text
        m = r.json()
        assert list(m) == ["msj", "tipo", "fecha", "responsable", "contenido"]
        assert (m["msj"], m["tipo"], m["responsable"], m["contenido"]) == ("Usuario creado", 0, 0, None)
        assert m["fecha"] != ZERO
        doc = srv.db["usuario"].find_one({"_id": login})
        assert doc["login"] == login and doc["clave"] == digest("Pw-" + login)
        assert doc["firmadigital"]["direccionip"] == "127.0.0.1"
        assert srv.token(login, "Pw-" + login)

    # The same id again: refused with the database's error.
    r = srv.request("POST", "/v1/api/wusuario/crear", headers=auth, json={"id": "maria", "usuario": "otra"})
    assert r.status_code == 403
    m = r.json()
    assert m["tipo"] == 1 and "E11000" in m["msj"]
    wait_for(lambda: "Err:  " in srv.daemon.stdout())
    assert srv.db["usuario"].find_one({"_id": "maria"})["login"] == "maria"

    # Without a token the guard answers.
    r = srv.request("POST", "/v1/api/wusuario/crear", json={"id": "x", "usuario": "x"})
    assert r.status_code == 403 and r.json()["tipo"] == 5
    assert srv.db["usuario"].find_one({"_id": "x"}) is None


def test_listar_writes_no_password(srv, admin_token):
    r = srv.request("GET", "/v1/api/wusuario/listar", headers={"Authorization": admin_token})
    assert r.status_code == 200
    accounts = r.json()
    assert isinstance(accounts, list) and accounts
    assert "admin" in {a.get("usuario") for a in accounts}
    assert b"clave" not in r.content


@pytest.mark.parametrize("method,path,guarded", [("PUT", "/v1/api/wusuario/cambiarclave", True),
                                                 ("POST", "/v1/api/velsa/api/web/cambiarclave", False)])
def test_cambiar_clave(srv, admin_token, method, path, guarded):
    srv.add_account("pedro", "vieja")
    headers = {"Authorization": admin_token} if guarded else {}

    def change(current, new):
        r = srv.request(method, path, headers=headers,
                        json={"login": "pedro", "clave": current, "nueva": new, "repetir": "ignorada"})
        assert r.status_code == 200
        return r.json()

    # A wrong current password is a success that changes nothing.
    assert change("equivocada", "nueva") == {"msj": "", "tipo": 1, "fecha": ZERO, "responsable": 0,
                                             "contenido": None}
    assert srv.db["usuario"].find_one({"_id": "pedro"})["clave"] == digest("vieja")
    assert change("vieja", "nueva")["tipo"] == 1
    assert srv.db["usuario"].find_one({"_id": "pedro"})["clave"] == digest("nueva")
    old = srv.request("POST", "/v1/api/wusuario/login", json={"nombre": "pedro", "clave": "vieja"})
    assert refusal(old) == REFUSAL
    assert srv.token("pedro", "nueva")


def test_autorizado_answer(srv, admin_token):
    r = srv.request("GET", "/v1/api/wusuario/validar", headers={"Authorization": "Bearer " + admin_token})
    assert r.status_code == 200
    assert r.content == (b'{"msj":"Acceso Autorizado","tipo":1,"fecha":"0001-01-01T00:00:00Z",'
                         b'"responsable":0,"contenido":null}')


def test_preflight_answers(srv, admin_token):
    for path in ("/v1/api/wusuario/crear", "/v1/api/wusuario/login", "/v1/api/wusuario/loginV2",
                 "/v1/api/wusuario/access", "/v1/api/velsa/api/web/loginWsx", "/v1/api/velsa/api/web/cambiarclave"):
        r = srv.request("OPTIONS", path)
        assert (r.status_code, r.content) == (200, b"Saludos"), path
        assert r.headers["Access-Control-Allow-Origin"] == "*"
    # The password-change preflight sits behind the guard.
    r = srv.request("OPTIONS", "/v1/api/wusuario/cambiarclave")
    assert r.status_code == 403 and r.json()["tipo"] == 5
    r = srv.request("OPTIONS", "/v1/api/wusuario/cambiarclave", headers={"Authorization": admin_token})
    assert (r.status_code, r.content) == (200, b"Saludos")
