"""Black-box tests of the DML generator: definitions whose statement is
completed from the request's `valores`, run on PostgreSQL and MariaDB."""
import hashlib
import json

import pytest

from test_engine_support import motor, wait_for  # noqa: F401

PERSONA = json.dumps([
    {"dml": "$values", "entradas": [{"campo": "cedula", "alias": "ced", "tipo": "string"},
                                    {"campo": "nombre", "alias": "nom", "tipo": "string"},
                                    {"campo": "edad", "alias": "edad", "tipo": "int"}]},
    {"dml": "$set", "entradas": [{"campo": "nombre", "alias": "nom", "tipo": "string"}]},
    {"dml": "$where", "entradas": [{"campo": "cedula", "alias": "ced", "tipo": "string"}]},
])


@pytest.fixture(params=["PG", "MY"])
def tabla(motor, request):
    driver = request.param
    t = motor.table("persona_dml_" + driver.lower())
    run = motor.pg_exec if driver == "PG" else motor.my_exec
    run(f"DROP TABLE IF EXISTS {t}", f"CREATE TABLE {t} (cedula varchar(20), nombre varchar(40), edad int)",
        f"INSERT INTO {t} VALUES ('V1', 'Ana', 40), ('V2', 'Luis', 31)")
    yield driver, t, lambda: sorted(run(f"SELECT cedula, nombre, edad FROM {t}"))
    run(f"DROP TABLE IF EXISTS {t}")


def statement_of(motor, text):
    """The query-log line of a run whose statement is `text`."""
    key = hashlib.md5(text.encode()).hexdigest()
    return wait_for(lambda: f"{key} {text}" in motor.daemon.log_messages("query"))


def run(motor, driver, query, metodo, valores, entradas=PERSONA):
    name = motor.define(query, driver=driver, metodo=metodo, entradas=entradas, logs=True)
    r = motor.run(name, valores=valores if isinstance(valores, str) else json.dumps(valores))
    assert r.status_code == 200, r.content
    return r


def test_insert_update_delete(motor, tabla):
    driver, t, rows = tabla
    run(motor, driver, f"INSERT INTO {t} $exec", "INSERTAR", {"ced": " V3 ", "nom": "O'Brien", "edad": 7})
    assert statement_of(motor, f" INSERT INTO {t} (cedula,nombre,edad) VALUES ( 'V3','O''Brien',7.00 )")
    # The two blanks before SET: one from the query, one from the clause.
    run(motor, driver, f"UPDATE {t} $exec", "ACTUALIZAR", {"nom": "Ana María", "ced": "V1"})
    assert statement_of(motor, f" UPDATE {t}  SET nombre='Ana María' WHERE cedula='V1'")
    run(motor, driver, f"DELETE FROM {t}$exec", "ElIMINAR", {"ced": "V2"})
    assert statement_of(motor, f" DELETE FROM {t} WHERE cedula='V2'")
    assert rows() == [("V1", "Ana María", 40), ("V3", "O'Brien", 7)]
    assert "Cantidad de elementos del where  1" in motor.daemon.stdout_lines()


def test_values_stay_literals(motor, tabla):
    driver, t, rows = tabla
    hostile = "x\\' OR 1=1 -- "
    run(motor, driver, f"UPDATE {t} $exec", "ACTUALIZAR", {"nom": hostile, "ced": "V1' OR '1'='1"})
    run(motor, driver, f"DELETE FROM {t}$exec", "ElIMINAR", {"ced": "V1' OR '1'='1"})
    assert rows() == [("V1", "Ana", 40), ("V2", "Luis", 31)]


def test_update_without_a_where_group_changes_no_other_row(motor, tabla):
    driver, t, rows = tabla
    only_set = json.dumps([{"dml": "$set", "entradas": [{"campo": "nombre", "alias": "nom", "tipo": "string"}]}])
    run(motor, driver, f"UPDATE {t} $exec", "ACTUALIZAR", {"nom": "Todos"}, entradas=only_set)
    assert statement_of(motor, f" UPDATE {t}  SET nombre='Todos' WHERE nombre='Todos'")
    assert rows() == [("V1", "Ana", 40), ("V2", "Luis", 31)]


def test_delete_without_conditions_deletes_every_row(motor, tabla):
    driver, t, rows = tabla
    no_where = json.dumps([{"dml": "$values", "entradas": []}])
    run(motor, driver, f"DELETE FROM {t}$exec", "ElIMINAR", {}, entradas=no_where)
    assert rows() == []
    assert "Cantidad de elementos del where  0" in motor.daemon.stdout_lines()


def test_case_of_names(motor, tabla):
    driver, t, rows = tabla
    # "ELIMINAR" is not the generator's name for a delete: a blank statement
    # runs: MariaDB refuses it, PostgreSQL runs it and changes nothing.
    r = run(motor, driver, f"DELETE FROM {t}$exec", "ELIMINAR", {"ced": "V1"})
    assert r.json()["msj"] == ("0" if driver == "PG" else "Error ejecutando consulta: Query was empty")
    # An alias differing only by case is not found: the value is empty.
    run(motor, driver, f"DELETE FROM {t}$exec", "ElIMINAR", {"CED": "V1"})
    assert statement_of(motor, f" DELETE FROM {t} WHERE cedula=''")
    assert rows() == [("V1", "Ana", 40), ("V2", "Luis", 31)]


def test_values_sent_as_an_object_are_not_read(motor, tabla):
    driver, t, rows = tabla
    # Every input is then empty: texts '' and integers 0.
    name = motor.define(f"INSERT INTO {t} $exec", driver=driver, metodo="INSERTAR", entradas=PERSONA)
    r = motor.run(name, valores={"ced": "V9", "nom": "N", "edad": 1})
    assert r.status_code == 200
    assert rows() == [("", "", 0), ("V1", "Ana", 40), ("V2", "Luis", 31)]


def test_unreadable_input_groups_run_nothing(motor, tabla):
    driver, t, rows = tabla
    name = motor.define(f"DELETE FROM {t}$exec", driver=driver, metodo="ElIMINAR", entradas="[{no es json")
    body = motor.run(name, valores=json.dumps({"ced": "V1"})).json()
    assert body["msj"] == f"Error fnx ( {name} ) en los valores de entrada del formato JSON "
    assert body["tipo"] == 1 and body["contenido"]
    assert rows() == [("V1", "Ana", 40), ("V2", "Luis", 31)]
