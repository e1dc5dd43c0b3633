"""Black-box tests of the data API's dispatch: request shapes, every refusal
and failure answer, the routes and their guards, status updates and the
listing of definitions."""
import hashlib
import json
import re

import pytest
import requests

from harness import token_for_query
from test_engine_support import motor, wait_for  # noqa: F401

HEX24 = re.compile(r"^[0-9a-f]{24}$")


@pytest.fixture(scope="module")
def persona(motor):
    with motor.pg_table("persona", "cedula text, nombre text, edad int",
                        "('V123', 'Ana', 40), ('V456', 'Luis', 31)") as t:
        yield t


def mensaje(r):
    body = r.json()
    assert list(body) == ["msj", "tipo", "fecha", "responsable", "contenido"]
    return body


def test_the_example_answer_byte_for_byte(motor, persona):
    name = motor.define(f"SELECT nombre, edad FROM {persona} WHERE cedula='$0'")
    expected = (b'{"Cabecera":[{"nombre":"nombre","tipo":"string"},{"nombre":"edad","tipo":"integer64"}],'
                b'"Cuerpo":[{"edad":40,"nombre":"Ana"}],"Pie":null}')
    for prefix in ("/v1/xapi", "/devel/api"):
        for method in ("POST", "GET"):
            r = motor.crud({"funcion": name, "parametros": "V123"}, prefix=prefix, method=method)
            assert r.status_code == 200
            assert r.content == expected
            assert r.headers["Content-Type"] == "application/json"
    for method in ("PUT", "DELETE"):
        assert motor.crud({"funcion": name, "parametros": "V123"}, prefix="/devel/api", method=method).content == expected
    # The same on the other crud paths of the development group.
    r = requests.post(f"{motor.base}/devel/api/accion:K", data=json.dumps({"funcion": name, "parametros": "V123"}))
    assert r.content == expected


@pytest.mark.parametrize("raw", [b"", b"[]", b'[{"funcion": "x"}]', b"{", b'"texto"', b"12",
                                 b'{"funcion": 5}', b'{"parametros": ["a"]}', b'{"retorna": "true"}',
                                 b'{"migrar": 1}', b'{"coleccion": {}}', b'{"precodigo": false}',
                                 b'{"destino": 1.5}',
                                 pytest.param(b'{"valores": ' + b"[" * 100000 + b"]" * 100000 + b"}", id="deep")])
def test_malformed_bodies_and_members_of_the_wrong_type(motor, raw):
    before = motor.daemon.stdout().count("Error en el objeto JSON")
    r = motor.crud(None, raw=raw)
    assert r.status_code == 403
    assert r.content == b""
    assert wait_for(lambda: motor.daemon.stdout().count("Error en el objeto JSON") > before)


def test_unknown_definition(motor):
    r = motor.run("NoExisteNada")
    assert r.status_code == 200
    body = mensaje(r)
    assert (body["msj"], body["tipo"]) == ("Verifique la funcion no exite: NoExisteNada", 0)
    assert "No existe la funcion:  NoExisteNada mongo: no documents in result" in motor.daemon.log_messages("system")
    # A null body is an empty member map: the definition without a name.
    r = motor.crud(None, raw=b"null")
    assert mensaje(r)["msj"] == "Verifique la funcion no exite: "


def test_definition_that_does_not_decode(motor):
    name = motor.define("SELECT 1 AS v", cache="uno")
    body = mensaje(motor.run(name))
    assert (body["msj"], body["tipo"]) == (f"Verifique la funcion no exite: {name}", 0)


@pytest.mark.parametrize("driver", ["NOEXISTE", "", "MGDBA"])
def test_definition_without_a_usable_connection(motor, driver):
    name = motor.define("SELECT 1 AS v", driver=driver)
    r = motor.run(name)
    assert r.status_code == 200
    body = mensaje(r)
    assert (body["msj"], body["tipo"], body["contenido"]) == ("", 0, None)


def test_a_collection_for_a_relational_definition_is_refused(motor):
    name = motor.define("SELECT 1 AS v")
    body = mensaje(motor.run(name, coleccion="otra"))
    assert (body["msj"], body["tipo"]) == ("", 0)


def test_failed_read_answers_403_and_leaves_the_status(motor):
    name = motor.define("SELECT * FROM tabla_que_no_existe_x", estatus=False)
    r = motor.run(name)
    assert r.status_code == 403
    body = mensaje(r)
    assert (body["msj"], body["tipo"]) == ("Select fallo", 99)
    lines = [m for m in motor.daemon.log_messages("query") if "tabla_que_no_existe_x" in m]
    assert lines and lines[-1].startswith("Core.Select:   SELECT * FROM tabla_que_no_existe_x ")
    assert "does not exist" in lines[-1]
    assert motor.stored(name)["estatus"] is False


def test_a_completed_read_sets_the_status(motor, persona):
    name = motor.define(f"SELECT nombre FROM {persona} WHERE false", estatus=False)
    assert motor.run(name).json() == {"Cabecera": None, "Cuerpo": [], "Pie": None}
    assert motor.stored(name)["estatus"] is True
    # A definition stored without the member gets it as well.
    name = motor.define("SELECT 1 AS v")
    motor.run(name)
    assert motor.stored(name)["estatus"] is True


def test_generator_input_is_answered_with_the_generator_message(motor):
    name = motor.define("INSERT INTO t $exec", metodo="INSERTAR")
    r = motor.run(name, valores='{"a": 1}')
    assert r.status_code == 200
    body = mensaje(r)
    assert body["msj"] == f"Error fnx ( {name} ) en los valores de entrada del formato JSON "
    assert body["tipo"] == 1
    assert isinstance(body["contenido"], str) and body["contenido"]
    # The definition has no input groups: the statement the generator still
    # built is logged with the message, and nothing runs.
    text = " INSERT INTO t () VALUES (  )"
    h = hashlib.md5(text.encode()).hexdigest()
    assert f"{h} {text} {body['msj']}" in motor.daemon.log_messages("query")
    # Empty values do not call the generator.
    for empty in ("", {}):
        r = motor.run(motor.define("SELECT 1 AS v"), valores=empty)
        assert r.json()["Cuerpo"] == [{"v": 1}]


def test_statement_text_precode_and_query_log(motor):
    name = motor.define("SELECT v FROM w", logs=True)
    r = motor.run(name, precodigo="WITH w AS (SELECT 5 AS v)")
    assert r.json()["Cuerpo"] == [{"v": 5}]
    text = "WITH w AS (SELECT 5 AS v) SELECT v FROM w"
    assert f"{hashlib.md5(text.encode()).hexdigest()} {text}" in motor.daemon.log_messages("query")
    # Without precodigo the statement starts with a blank.
    name = motor.define("SELECT 7 AS v", logs=True)
    assert motor.run(name).json()["Cuerpo"] == [{"v": 7}]
    text = " SELECT 7 AS v"
    assert f"{hashlib.md5(text.encode()).hexdigest()} {text}" in motor.daemon.log_messages("query")


def test_select_anywhere_makes_a_read(motor):
    t = motor.table("marcas")
    motor.pg_exec(f"DROP TABLE IF EXISTS {t}", f"CREATE TABLE {t} (selected int)")
    name = motor.define(f"INSERT INTO {t} (selected) VALUES (1)")
    r = motor.run(name)
    assert r.status_code == 200
    assert r.json() == {"Cabecera": None, "Cuerpo": [], "Pie": None}
    assert motor.pg_exec(f"SELECT count(*) FROM {t}") == [(1,)]
    motor.pg_exec(f"DROP TABLE {t}")


def test_user_substitution_without_a_user(motor):
    # The unguarded route carries no user: its fields are empty.
    query = "SELECT login FROM (SELECT 'abc' AS login) t WHERE login = 'abc'"
    assert motor.rows(motor.define(query)) == [{"login": "abc"}]
    assert motor.rows(motor.define(query, inclusionjwt=True)) == []


@pytest.mark.parametrize("method,path", [
    ("GET", "/v1/api/crud:K"), ("POST", "/v1/api/crud:K"), ("PUT", "/v1/api/crud:K"),
    ("DELETE", "/v1/api/crud:K"), ("OPTIONS", "/v1/api/crud:K"), ("GET", "/v1/api/listar"),
    ("POST", "/v1/api/accion:K"), ("OPTIONS", "/v1/api/accion:K")])
def test_guarded_routes_want_a_token(motor, method, path):
    r = requests.request(method, motor.base + path, data=json.dumps({"funcion": "x"}))
    assert r.status_code == 403
    body = mensaje(r)
    assert (body["msj"], body["tipo"]) == ("El token no es valido", 5)


def test_listing(motor):
    name = motor.define("SELECT 1 AS v", valores={"a": [1, "b"]}, fecha=None)
    r = requests.get(motor.base + "/devel/api/listar")
    assert r.status_code == 200
    listed = r.json()
    assert isinstance(listed, list)
    keys = list(json.loads(r.text)[0])
    assert keys[:4] == ["id", "modulo", "driver", "tipo"] and keys[-1] == "inclusionjwt" and len(keys) == 47
    mine = [d for d in listed if d["funcion"] == name]
    assert len(mine) == 1
    assert HEX24.match(mine[0]["id"])
    assert mine[0]["id"] == str(motor.stored(name)["_id"])
    assert mine[0]["valores"] == {"a": [1, "b"]}
    assert mine[0]["fecha"] == "0001-01-01T00:00:00Z"
    # A document that does not decode is reported and still listed.
    bad = motor.define("SELECT 1", logs="si")
    r = requests.get(motor.base + "/devel/api/listar")
    assert [d["logs"] for d in r.json() if d["funcion"] == bad] == [False]
    assert "Utils error: " in motor.daemon.stdout()


def test_empty_listing_is_null(servers, workspace, start_talorad, mongo_db):
    workspace.set_ini("globals", "server_dev", "true")
    start_talorad(workspace)
    base = f"http://127.0.0.1:{workspace.ports['http_app']}"
    r = wait_for(lambda: _get(base + "/devel/api/listar"))
    assert r.status_code == 200
    assert r.content == b"null"


def _get(url):
    try:
        return requests.get(url, timeout=5)
    except requests.RequestException:  # refused, or no answer yet
        return None


def test_a_direct_insert_looks_at_no_definition(motor):
    r = motor.crud({"funcion": "DefinicionDeInsercion", "coleccion": "notas", "valores": {"a": 1}})
    assert r.status_code == 200
    assert not any("DefinicionDeInsercion" in m for m in motor.daemon.log_messages("system"))
    # Values as a text are not a document: the definition is looked up.
    motor.crud({"funcion": "DefinicionDeInsercion", "coleccion": "notas", "valores": '{"a": 1}'})
    assert any("DefinicionDeInsercion" in m for m in motor.daemon.log_messages("system"))


def test_guarded_crud_with_a_user_token(motor, persona):
    """The road of one typical request: a login, then a read through the
    guarded crud route with the token; the user reaches the engine."""
    motor.db["usuario"].insert_one({"_id": "lector", "login": "lector", "nombre": "Lector",
                                    "clave": hashlib.sha256(b"s3creta").hexdigest(), "sistema": "pruebas"})
    token = token_for_query(lambda: motor.login("lector", "s3creta"))  # also sent in the query below
    name = motor.define(f"SELECT nombre FROM {persona} WHERE cedula='$0'")
    body = json.dumps({"funcion": name, "parametros": "V456"})
    for auth in ({"Authorization": "Bearer " + token}, {"Authorization": token}):
        r = requests.post(f"{motor.base}/v1/api/crud:K1", headers=auth, data=body, timeout=30)
        assert r.status_code == 200
        assert r.json()["Cuerpo"] == [{"nombre": "Luis"}]
    r = requests.post(f"{motor.base}/v1/api/crud:K1?access_token={token}", data=body, timeout=30)
    assert r.json()["Cuerpo"] == [{"nombre": "Luis"}]
