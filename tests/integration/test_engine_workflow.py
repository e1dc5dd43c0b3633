"""Black-box tests of the workflow connection: definitions whose name holds
"wkf" run on the connection the application's workflow names on "MYSQLA"."""
import secrets

import pytest

from test_engine_support import motor  # noqa: F401

QUERY = "SELECT 'x' AS v"


@pytest.fixture(scope="module")
def flujo(motor):
    motor.my_exec(
        "DROP TABLE IF EXISTS WKF_001_Definicion", "DROP TABLE IF EXISTS SEC_001_Aplicacion",
        "CREATE TABLE SEC_001_Aplicacion (id int, llav varchar(40))",
        "CREATE TABLE WKF_001_Definicion (idap int, driv varchar(40))",
        "INSERT INTO SEC_001_Aplicacion VALUES (1, 'APP-MY'), (2, 'APP-SIN'), (3, 'APP-NOPE'), (4, 'APP-PG'), "
        "(5, 'APP-DOS'), (6, 'APP-NULO')",
        "INSERT INTO WKF_001_Definicion VALUES (1, 'MY'), (3, 'NOPE'), (4, 'PG'), (5, 'NOPE'), (5, 'PG'), (6, NULL)")
    yield
    motor.my_exec("DROP TABLE IF EXISTS WKF_001_Definicion", "DROP TABLE IF EXISTS SEC_001_Aplicacion")


def connection_of(r):
    """Which database answered: PostgreSQL gives text, MariaDB raw bytes."""
    assert r.status_code == 200, r.content
    body = r.json()
    return {"string": "PG", "array": "MARIADB"}[body["Cabecera"][0]["tipo"]]


@pytest.mark.parametrize("key,where", [
    ("APP-MY", "MARIADB"),    # its workflow names "MY"
    ("APP-PG", "PG"),         # ... "PG"
    ("APP-DOS", "PG"),        # two rows: the later one counts
    ("APP-SIN", "MARIADB"),   # none recorded: "MYSQLA"
    ("APP-MY' OR '1'='1", "MARIADB"),  # a bound value, never part of the text
])
def test_workflow_definitions_run_on_their_application_connection(motor, flujo, key, where):
    name = motor.define(QUERY, driver="PG", funcion=f"Leer_WkF_{secrets.token_hex(4)}")
    assert connection_of(motor.crud({"funcion": name}, key=key)) == where


def test_the_definition_catalogue_uses_its_own_connection(motor, flujo):
    motor.define(QUERY, driver="PG", funcion="WKF_CDefinicion")
    assert connection_of(motor.crud({"funcion": "WKF_CDefinicion"}, key="APP-MY")) == "PG"
    # Only the exact name is exempt.
    motor.define(QUERY, driver="PG", funcion="wkf_cdefinicion")
    assert connection_of(motor.crud({"funcion": "wkf_cdefinicion"}, key="APP-MY")) == "MARIADB"


def test_a_workflow_connection_that_does_not_exist(motor, flujo):
    name = motor.define(QUERY, driver="PG", funcion=f"wkf_nope_{motor.suffix}")
    r = motor.crud({"funcion": name}, key="APP-NOPE")
    body = r.json()
    assert (r.status_code, body["msj"], body["tipo"]) == (200, f"Verifique la funcion no exite: Driver {name}", 0)
    assert f"No existe el driver para el workflow {name} <nil>" in motor.daemon.log_messages("system")


def test_an_unreadable_workflow_row(motor, flujo):
    name = motor.define(QUERY, driver="PG", funcion=f"wkf_nulo_{motor.suffix}")
    assert connection_of(motor.crud({"funcion": name}, key="APP-NULO")) == "MARIADB"
    assert any(m.startswith("No existe [MYSQLA] el driver para el workflow  APP-NULO sql: Scan error")
               for m in motor.daemon.log_messages("system"))


def test_a_workflow_definition_whose_own_connection_is_down(motor, flujo):
    name = motor.define(QUERY, driver="NOEXISTE", funcion=f"wkf_caido_{motor.suffix}")
    body = motor.crud({"funcion": name}, key="APP-PG").json()
    assert (body["msj"], body["tipo"]) == ("", 0)
