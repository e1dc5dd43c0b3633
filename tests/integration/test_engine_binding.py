"""Black-box tests of parameter binding: positional values come back from
every database exactly as sent, whatever they contain and wherever the
statement puts them, and the injection guard stops what its rules name."""
import base64

import pytest

from test_engine_support import motor  # noqa: F401

HOSTILE = [
    "x' OR '1'='1",
    "\\' OR 1=1 -- ",
    "\\",
    "'",
    "''",
    "\\'",
    "a\nb\r\nc",
    "$$",
    "$f$",
    "*/",
    '"',
    '\\"',
    "`",
    "]",
    "-- x",
    "/* x",
    "é ñ 漢",
    "E'x'",
    "1 OR 1=1",
    "x'; DROP TABLE t; --",
    "%_",
    "?",
    "{fn NOW()}",
]

# Statements that put the value in code, in a literal, in a double-quoted
# literal or in an escape-string literal, per connection.
STATEMENTS = {
    "PG": "SELECT '$0' AS a, $0 AS b, E'$0' AS c",
    "MY": "SELECT '$0' AS a, $0 AS b, \"$0\" AS c",
    "SQLS": "SELECT '$0' AS a, $0 AS b",
}


@pytest.fixture(scope="module")
def definitions(motor):
    return {driver: motor.define(q, driver=driver) for driver, q in STATEMENTS.items()}


@pytest.mark.parametrize("driver", ["PG", "MY", "SQLS"])
def test_values_come_back_as_sent(motor, definitions, driver):
    for value in HOSTILE:
        r = motor.run(definitions[driver], value + "##z")
        assert r.status_code == 200, (value, r.content)
        rows = r.json()["Cuerpo"]
        assert len(rows) == 1, (value, rows)
        # MySQL hands every value over as bytes: base64, blanks cut at both ends.
        got = {k: base64.b64decode(v).decode() if driver == "MY" else v for k, v in rows[0].items()}
        assert set(got.values()) == {value.strip() if driver == "MY" else value}, (value, got)


@pytest.mark.parametrize("driver,query", [
    ("PG", "SELECT 1 AS v -- $0\n"),
    ("PG", "SELECT 1 AS v /* $0 */"),
    ("MY", "SELECT 1 AS v # $0\n"),
    ("MY", "SELECT 1 AS v -- $0\n"),
    ("MY", "SELECT 1 AS v /* $0 */"),
    ("SQLS", "SELECT 1 AS v -- $0\n"),
])
def test_values_in_comments_stay_there(motor, driver, query):
    name = motor.define(query, driver=driver)
    for value in HOSTILE + ["x\nUNION SELECT 2", "*/ UNION SELECT 2 /*", "\x00"]:
        r = motor.run(name, value + "##z")
        assert r.status_code == 200, (value, r.content)
        assert len(r.json()["Cuerpo"]) == 1, (value, r.content)


@pytest.fixture(scope="module")
def personas(motor):
    pg, my = motor.table("gente"), motor.table("gente")
    motor.pg_exec(f"DROP TABLE IF EXISTS {pg}", f"CREATE TABLE {pg} (id int, nombre text)",
                  f"INSERT INTO {pg} VALUES (1, 'Ana'), (2, 'O''Brien'), (3, 'back\\slash')")
    motor.my_exec(f"DROP TABLE IF EXISTS {my}", f"CREATE TABLE {my} (id int, nombre text)",
                  f"INSERT INTO {my} VALUES (1, 'Ana'), (2, 'O''Brien'), (3, 'back\\\\slash')")
    yield pg
    motor.pg_exec(f"DROP TABLE IF EXISTS {pg}")
    motor.my_exec(f"DROP TABLE IF EXISTS {my}")


def count(motor, driver, query, value):
    r = motor.run(motor.define(query, driver=driver), value + "##z")
    if r.status_code == 403:
        return None
    n = r.json()["Cuerpo"][0]["n"]
    return int(base64.b64decode(n)) if driver == "MY" else n


@pytest.mark.parametrize("driver", ["PG", "MY", "SQLS"])
def test_no_value_widens_a_condition(motor, personas, driver):
    q = f"SELECT count(*) AS n FROM {personas} WHERE nombre='$0'"
    assert count(motor, driver, q, "Ana") == 1
    assert count(motor, driver, q, "O'Brien") == 1
    assert count(motor, driver, q, "back\\slash") == 1
    for value in ["x' OR '1'='1", "\\' OR 1=1 -- ", "x' OR 1=1 #", "' UNION SELECT 99 --"]:
        assert count(motor, driver, q, value) == 0, value
    # A value where the statement expects a number is a quoted literal: the
    # database refuses it or reads a number from it, never more.
    q = f"SELECT count(*) AS n FROM {personas} WHERE id = $0"
    assert count(motor, driver, q, "2") == 1
    assert count(motor, driver, q, "1 OR 1=1") in (None, 1)


def test_ten_and_one(motor):
    name = motor.define("SELECT '$1' AS a, '$10' AS b, '$0' AS c")
    values = ",".join(f"v{i}" for i in range(11))
    assert motor.rows(name, values) == [{"a": "v1", "b": "v10", "c": "v0"}]


def test_splitting_and_missing_values(motor):
    name = motor.define("SELECT '$0' AS a, '$1' AS b, '$2' AS c")
    assert motor.rows(name, "a##b,c") == [{"a": "a", "b": "b,c", "c": "$2"}]
    assert motor.rows(name, "a,b") == [{"a": "a", "b": "b", "c": "$2"}]
    assert motor.rows(name, "a") == [{"a": "a", "b": "$1", "c": "$2"}]
    assert motor.rows(name) == [{"a": "", "b": "$1", "c": "$2"}]


@pytest.mark.parametrize("value,rule", [("O'Brien", "SQLi004"), ("Border", "SQLi007"), ("mydatabase", "SQLi013")])
def test_the_guard_stops_values(motor, value, rule):
    name = motor.define("SELECT '$0' AS a", accion=True)
    r = motor.run(name, value)
    assert r.status_code == 403
    assert r.json()["msj"] == "Select fallo"
    assert f"SQLi Inyeccion detectada bajo patron {rule} {value}" in motor.daemon.log_messages("system")


def test_the_guard_lets_other_values_pass(motor):
    assert motor.rows(motor.define("SELECT '$0' AS a", accion=True), "ORDER") == [{"a": "ORDER"}]
    # Without the guard the same values are just literals.
    assert motor.rows(motor.define("SELECT '$0' AS a"), "O'Brien##z") == [{"a": "O'Brien"}]
