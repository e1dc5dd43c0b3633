"""Black-box tests of relational execution: header and value kinds by
driver, writes with and without RETURNING, the CSV file answer and the row
copy into "PGODB"."""
import base64
import hashlib

import pytest

from test_engine_support import b64, motor, wait_for  # noqa: F401

ZERO_TIME = "0001-01-01T00:00:00Z"


@pytest.fixture(scope="module")
def tipos(motor):
    t = motor.table("tipos")
    motor.pg_exec(
        f"DROP TABLE IF EXISTS {t}",
        f"""CREATE TABLE {t} (i2 smallint, i4 int, i8 bigint, r real, d double precision, t text, v varchar(5),
            n numeric(6,2), c char(4), b bytea, bo boolean, da date, ts timestamp, late int)""",
        f"INSERT INTO {t} VALUES (1, 2, 3, 1.5, 2.25, 'tx', 'vc', 12.50, 'ab', '\\x00ff', true, '2024-01-02', "
        "'2024-01-02 03:04:05', NULL)",
        f"INSERT INTO {t} VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 5)")
    motor.my_exec(f"DROP TABLE IF EXISTS {t}",
                  f"CREATE TABLE {t} (i int, f double, t text, n decimal(6,2), late int)",
                  f"INSERT INTO {t} VALUES (1, 1.5, 'abc', 12.50, NULL), (NULL, NULL, '12', NULL, 5)")
    yield t
    motor.pg_exec(f"DROP TABLE IF EXISTS {t}")
    motor.my_exec(f"DROP TABLE IF EXISTS {t}")


NULL_ROW = {"b": None, "bo": None, "c": None, "d": None, "da": None, "i2": None, "i4": None, "i8": None, "late": 5,
            "n": None, "r": None, "t": None, "ts": None, "v": None}


def header(body):
    return [(h["nombre"], h["tipo"]) for h in body["Cabecera"]]


def test_postgresql_kinds(motor, tipos):
    r = motor.run(motor.define(f"SELECT * FROM {tipos} ORDER BY late NULLS FIRST"))
    body = r.json()
    assert header(body) == [("i2", "integer64"), ("i4", "integer64"), ("i8", "integer64"), ("r", "double64"),
                            ("d", "double64"), ("t", "string"), ("v", "string"), ("n", "number"), ("c", "array"),
                            ("b", "array"), ("bo", "string"), ("da", "string"), ("ts", "string"), ("late", "string")]
    assert body["Cuerpo"] == [
        {"b": "AP8=", "bo": None, "c": b64("ab"), "d": 2.25, "da": None, "i2": 1, "i4": 2,
         "i8": 3, "late": None, "n": b64("12.50"), "r": 1.5, "t": "tx", "ts": None, "v": "vc"},
        NULL_ROW]
    # Members of every row in ascending byte order of their names.
    assert r.text.index('"b":') < r.text.index('"bo":') < r.text.index('"c":') < r.text.index('"i2":')


def test_header_describes_the_first_row(motor, tipos):
    body = motor.run(motor.define(f"SELECT late, i4 FROM {tipos} ORDER BY late NULLS LAST")).json()
    assert header(body) == [("late", "integer64"), ("i4", "string")]
    body = motor.run(motor.define(f"SELECT late, i4 FROM {tipos} ORDER BY late NULLS FIRST")).json()
    assert header(body) == [("late", "string"), ("i4", "integer64")]
    assert body["Cuerpo"] == [{"i4": 2, "late": None}, {"i4": None, "late": 5}]


def test_repeated_column_names(motor):
    r = motor.run(motor.define("SELECT 1 AS a, 'x' AS b, 2 AS a"))
    assert r.content == (b'{"Cabecera":[{"nombre":"a","tipo":"integer64"},{"nombre":"b","tipo":"string"},'
                         b'{"nombre":"a","tipo":"integer64"}],"Cuerpo":[{"a":2,"b":"x"}],"Pie":null}')


def test_text_and_number_like_values(motor):
    body = motor.run(motor.define("SELECT 12.50::numeric AS n, '12'::text AS t, '<&>' AS s")).json()
    assert header(body) == [("n", "number"), ("t", "string"), ("s", "string")]
    assert body["Cuerpo"] == [{"n": b64("12.50"), "s": "<&>", "t": "12"}]


def test_mariadb_kinds(motor, tipos):
    body = motor.run(motor.define(f"SELECT * FROM {tipos} ORDER BY late", driver="MY")).json()
    assert header(body) == [("i", "number"), ("f", "number"), ("t", "array"), ("n", "number"), ("late", "string")]
    assert body["Cuerpo"] == [
        {"f": b64("1.5"), "i": b64("1"), "late": None, "n": b64("12.50"), "t": b64("abc")},
        {"f": None, "i": None, "late": b64("5"), "n": None, "t": b64("12")}]


def test_odbc_kinds(motor, tipos):
    body = motor.run(motor.define(f"SELECT * FROM {tipos} ORDER BY late NULLS FIRST", driver="SQLS")).json()
    # By the column's C type: smallint and integer 32-bit, real 32-bit.
    assert header(body)[:8] == [("i2", "integer32"), ("i4", "integer32"), ("i8", "integer64"), ("r", "double32"),
                                ("d", "double64"), ("t", "string"), ("v", "string"), ("n", "number")]
    row = body["Cuerpo"][0]
    assert (row["i2"], row["i4"], row["i8"], row["r"], row["d"], row["n"]) == (1, 2, 3, 1.5, 2.25, b64("12.50"))
    assert body["Cuerpo"][1] == NULL_ROW


# ------------------------------------------------------------------ writes

@pytest.fixture(scope="module")
def escritos(motor):
    t = motor.table("escritos")
    motor.pg_exec(f"DROP TABLE IF EXISTS {t}", f"CREATE TABLE {t} (id serial PRIMARY KEY, nombre text UNIQUE)")
    motor.my_exec(f"DROP TABLE IF EXISTS {t}",
                  f"CREATE TABLE {t} (id int AUTO_INCREMENT PRIMARY KEY, nombre varchar(40) UNIQUE)")
    yield t
    motor.pg_exec(f"DROP TABLE IF EXISTS {t}")
    motor.my_exec(f"DROP TABLE IF EXISTS {t}")


def answer(r):
    assert r.status_code == 200
    body = r.json()
    return body["msj"], body["tipo"]


@pytest.mark.parametrize("driver", ["PG", "SQLS"])
def test_writes_without_returning_answer_zero(motor, escritos, driver):
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0')", driver=driver)
    assert answer(motor.run(name, f"uno-{driver}")) == ("0", 1)


def test_writes_with_returning(motor, escritos):
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0') RETURNING id")
    msj, tipo = answer(motor.run(name, "dos"))
    assert tipo == 1
    assert motor.pg_exec(f"SELECT nombre FROM {escritos} WHERE id = {int(msj)}") == [("dos",)]
    # A text column that does not read as an integer is a scan error.
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0') RETURNING nombre")
    msj, tipo = answer(motor.run(name, "tres"))
    assert tipo == 0 and msj.startswith("Error ejecutando consulta: sql: Scan error on column index 0")
    # "returning" in lower case is an ordinary write.
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0') returning id")
    assert answer(motor.run(name, "cuatro")) == ("0", 1)


def test_mariadb_writes_answer_the_new_id(motor, escritos):
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0')", driver="MY")
    first = int(answer(motor.run(name, "a"))[0])
    second = int(answer(motor.run(name, "b"))[0])
    assert first > 0 and second == first + 1
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0') RETURNING id", driver="MY")
    assert int(answer(motor.run(name, "c"))[0]) == second + 1


def test_failed_write(motor, escritos):
    name = motor.define(f"INSERT INTO {escritos} (nombre) VALUES ('$0')")
    answer(motor.run(name, "repetido"))
    msj, tipo = answer(motor.run(name, "repetido"))
    assert tipo == 0 and msj.startswith("Error ejecutando consulta: ") and "duplicate key" in msj
    text = f" INSERT INTO {escritos} (nombre) VALUES ('repetido')"
    assert any(m.startswith(f"Core.IUDQuery :  {text} ") for m in motor.daemon.log_messages("query"))


# ------------------------------------------------------------------ CSV

def csv_path(motor, key):
    return motor.ws.path / "tmp" / "file" / "cdn" / f"{key}.csv"


def test_csv_file_answer_and_reuse(motor):
    t = motor.table("exportar")
    motor.pg_exec(f"DROP TABLE IF EXISTS {t}", f"CREATE TABLE {t} (id int, monto double precision, n numeric, "
                  "nombre text, c char(3))",
                  f"INSERT INTO {t} VALUES (-5, 1234.5, 7.25, 'a;b', 'x'), (6, 2, NULL, NULL, NULL)")
    query = f"SELECT id, monto, n, nombre, c FROM {t} ORDER BY id"
    name = motor.define(query, tipo="ARCHIVO")
    key = hashlib.md5(f" {query}".encode()).hexdigest()
    r = motor.run(name)
    assert r.status_code == 200
    assert r.content == ('{"msj":"%s","tipo":1,"fecha":"%s","responsable":0,"contenido":null}' % (key, ZERO_TIME)).encode()
    expected = b"id;monto;n;nombre;c;\n-5;1.2345E+03;7.25;a;b;x;\n6;2E+00;;;;\n"
    assert csv_path(motor, key).read_bytes() == expected
    # The same statement later: same key, the first file is kept.
    motor.pg_exec(f"DELETE FROM {t}")
    assert motor.run(name).content == r.content
    assert csv_path(motor, key).read_bytes() == expected
    motor.pg_exec(f"DROP TABLE {t}")


def test_csv_only_for_archivo_in_capitals(motor):
    body = motor.run(motor.define("SELECT 1 AS v", tipo="archivo")).json()
    assert body["Cuerpo"] == [{"v": 1}]


def test_csv_of_an_empty_result_and_a_missing_directory(motor):
    query = "SELECT 1 AS v WHERE false"
    name = motor.define(query, tipo="ARCHIVO")
    key = hashlib.md5(f" {query}".encode()).hexdigest()
    assert motor.run(name).json()["msj"] == key
    assert csv_path(motor, key).read_bytes() == b"\n"

    query = "SELECT 2 AS v"
    name = motor.define(query, tipo="ARCHIVO")
    key = hashlib.md5(f" {query}".encode()).hexdigest()
    cdn = motor.ws.path / "tmp" / "file" / "cdn"
    cdn.rename(cdn.with_name("cdn-aparte"))
    try:
        r = motor.run(name)
    finally:
        cdn.with_name("cdn-aparte").rename(cdn)
    assert (r.status_code, r.json()["msj"]) == (200, key)
    log = [m for m in motor.daemon.log_messages("system") if key in m]
    assert len(log) == 2 and all("No such file or directory" in m for m in log)
    assert not csv_path(motor, key).exists()


# ------------------------------------------------------------------ row copy

@pytest.fixture
def copia(motor):
    src, dst = motor.table("origen"), motor.table("destino")
    motor.pg_exec(f"DROP TABLE IF EXISTS {src}", f"DROP TABLE IF EXISTS {dst}",
                  f"CREATE TABLE {src} (id int, monto double precision, nombre text)",
                  f"INSERT INTO {src} VALUES (1, 3.14159, '  Ana '), (2, 5, 'O''Brien')",
                  f"CREATE TABLE {dst} (id bigint, monto numeric, nombre text NOT NULL)")
    motor.my_exec(f"DROP TABLE IF EXISTS {src}", f"CREATE TABLE {src} (id int, monto double, nombre text)",
                  f"INSERT INTO {src} VALUES (7, 1.5, 'my')")
    yield src, dst
    motor.pg_exec(f"DROP TABLE IF EXISTS {src}", f"DROP TABLE IF EXISTS {dst}")
    motor.my_exec(f"DROP TABLE IF EXISTS {src}")


def copied(motor, dst, n):
    return wait_for(lambda: len(motor.pg_exec(f"SELECT * FROM {dst} ORDER BY id")) >= n) and \
        motor.pg_exec(f"SELECT id, monto::text, nombre FROM {dst} ORDER BY id")


def test_copy_while_answering_the_rows(motor, copia):
    src, dst = copia
    name = motor.define(f"SELECT id, monto, nombre FROM {src} ORDER BY id")
    rows = motor.rows(name, migrar=True, retorna=True, destino=dst)
    assert [r["id"] for r in rows] == [1, 2]
    assert copied(motor, dst, 2) == [(1, "3.14", "Ana"), (2, "5.00", "O'Brien")]


def test_copy_in_the_background(motor, copia):
    src, dst = copia
    name = motor.define(f"SELECT id, monto, nombre FROM {src}, pg_sleep(4) ORDER BY id")
    r = motor.run(name, migrar=True, destino=dst)
    assert answer(r) == ("Proceso finalizado", 1)
    # The answer came before the read: nothing is copied yet.
    assert motor.pg_exec(f"SELECT count(*) FROM {dst}") == [(0,)]
    assert copied(motor, dst, 2) == [(1, "3.14", "Ana"), (2, "5.00", "O'Brien")]


def test_copy_from_mariadb_and_schema_names(motor, copia):
    src, dst = copia
    name = motor.define(f"SELECT id, monto, nombre FROM {src}", driver="MY")
    motor.rows(name, migrar=True, retorna=True, destino=f"public.{dst}")
    # MariaDB values are bytes: copied as literals of their text.
    assert copied(motor, dst, 1) == [(7, "1.5", "my")]


def test_a_row_with_null_fails_alone(motor, copia):
    src, dst = copia
    motor.pg_exec(f"INSERT INTO {src} VALUES (3, NULL, 'x'), (4, 4, 'y')")
    name = motor.define(f"SELECT id, monto, nombre FROM {src} ORDER BY id")
    motor.rows(name, migrar=True, retorna=True, destino=dst)
    assert [row[0] for row in copied(motor, dst, 3)] == [1, 2, 4]


def test_table_names_outside_the_rule_make_no_copy(motor, copia):
    src, dst = copia
    guard = motor.table("testigo")
    motor.pg_exec(f"DROP TABLE IF EXISTS {guard}", f"CREATE TABLE {guard} (x int)")
    name = motor.define(f"SELECT id, monto, nombre FROM {src} ORDER BY id")
    for destino in ["", f"{dst}; DROP TABLE {guard}", f"{dst}(id)", f"{dst} --", f'"{dst}"']:
        assert len(motor.rows(name, migrar=True, retorna=True, destino=destino)) == 2
    # A copy that is made shows up; the refused ones never ran.
    motor.rows(name, migrar=True, retorna=True, destino=dst)
    assert copied(motor, dst, 2) == [(1, "3.14", "Ana"), (2, "5.00", "O'Brien")]
    assert motor.pg_exec(f"SELECT count(*) FROM {guard}") == [(0,)]
    motor.pg_exec(f"DROP TABLE {guard}")


def test_column_names_are_never_sql(motor, copia):
    src, dst = copia
    evil = "nombre) VALUES (1,1,'x'); DROP TABLE " + dst + "; --"
    name = motor.define(f"SELECT id, monto, nombre AS \"{evil}\" FROM {src} ORDER BY id")
    motor.rows(name, migrar=True, retorna=True, destino=dst)
    name = motor.define(f"SELECT id, monto, nombre FROM {src} ORDER BY id")
    motor.rows(name, migrar=True, retorna=True, destino=dst)
    assert copied(motor, dst, 2) == [(1, "3.14", "Ana"), (2, "5.00", "O'Brien")]
