"""Support of the test_engine modules (it holds no tests): one daemon per
test module with stored connections to the test PostgreSQL ("PG", and
"PGODB" for row copies), MariaDB ("MY", and "MYSQLA" for workflows) and the
ODBC data source ("SQLS", driver sqlserver17: psqlODBC to the test
PostgreSQL) and a MongoDB database of its own for document-store
definitions ("MDOC"), plus helpers to store definitions and call the crud
routes."""
import base64
import contextlib
import json
import secrets
import time

import pytest
import requests

from harness import Talorad, Workspace


def stored_connection(ws, id, driver, server):
    return {"id": id, "driver": driver, **ws.relational_fields(server), "url": "",
            "descripcion": f"prueba {driver}", "estatus": True}


class Motor:
    """A running daemon with the engine's connections, its system database
    (pymongo) and direct connections to the test databases."""

    def __init__(self, root, certificate, env):
        self.env = env
        self.ws = Workspace(root, certificate, env)
        self.ws.set_ini("globals", "server_dev", "true")
        self.client = self.ws.mongo_client()
        self.db = self.client[self.ws.database]
        self.docs = self.client[self.ws.database + "_doc"]
        self.db["sys-drivers"].insert_many([
            self.ws.mongo_record("MDOC", database=self.docs.name),
            stored_connection(self.ws, "PG", "postgres13", "PG"),
            stored_connection(self.ws, "PGODB", "postgres13", "PG"),
            stored_connection(self.ws, "MY", "mariadb", "MYSQL"),
            stored_connection(self.ws, "MYSQLA", "mariadb", "MYSQL"),
            stored_connection(self.ws, "SQLS", "sqlserver17", "PG"),
        ])
        self.daemon = Talorad(self.ws)
        self.base = f"http://127.0.0.1:{self.ws.ports['http_app']}"
        self.suffix = secrets.token_hex(4)

    def start(self):
        self.daemon.start(wait=True)
        deadline = time.monotonic() + 30
        while True:
            try:
                requests.get(self.base + "/v1/xapi/crud:x", timeout=2)
                return self
            except requests.RequestException:  # refused, or no answer yet
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def stop(self):
        self.daemon.stop()
        self.client.drop_database(self.ws.database)
        self.client.drop_database(self.docs.name)
        self.client.close()

    # ------------------------------------------------------------ definitions

    def define(self, query, driver="PG", **fields):
        """Stores a definition with a fresh name and returns the name."""
        name = fields.pop("funcion", None) or f"F{secrets.token_hex(5)}"
        doc = {"funcion": name, "driver": driver, "query": query, "accion": False, "logs": False, "cache": 0,
               "bitacora": 0, "inclusionjwt": False, "tipo": "", "coleccion": "", "version": "1"}
        doc.update(fields)
        self.db["apicore"].insert_one(doc)
        return name

    def stored(self, name):
        return self.db["apicore"].find_one({"funcion": name})

    # ------------------------------------------------------------ requests

    def crud(self, body, key="K1", prefix="/v1/xapi", method="POST", raw=None):
        data = raw if raw is not None else json.dumps(body)
        return requests.request(method, f"{self.base}{prefix}/crud:{key}", data=data, timeout=30)

    def run(self, name, parametros=None, **members):
        body = {"funcion": name, **members}
        if parametros is not None:
            body["parametros"] = parametros
        return self.crud(body)

    def rows(self, name, parametros=None, **members):
        r = self.run(name, parametros, **members)
        assert r.status_code == 200, r.content
        return r.json()["Cuerpo"]

    # ------------------------------------------------------------ databases

    def pg(self):
        import psycopg2
        e = self.env
        conn = psycopg2.connect(host=e["TALORA_TEST_PG_HOST"], port=e["TALORA_TEST_PG_PORT"],
                                user=e["TALORA_TEST_PG_USER"], password=e["TALORA_TEST_PG_PASSWORD"],
                                dbname=e["TALORA_TEST_PG_DATABASE"])
        conn.autocommit = True
        return conn

    def my(self):
        import pymysql
        e = self.env
        return pymysql.connect(host=e["TALORA_TEST_MYSQL_HOST"], port=int(e["TALORA_TEST_MYSQL_PORT"]),
                               user=e["TALORA_TEST_MYSQL_USER"], password=e["TALORA_TEST_MYSQL_PASSWORD"],
                               database=e["TALORA_TEST_MYSQL_DATABASE"], autocommit=True)

    def pg_exec(self, *statements):
        with self.pg() as conn, conn.cursor() as cur:
            for s in statements:
                cur.execute(s)
            try:
                return cur.fetchall()
            except Exception:
                return None

    def my_exec(self, *statements):
        conn = self.my()
        try:
            with conn.cursor() as cur:
                for s in statements:
                    cur.execute(s)
                return cur.fetchall()
        finally:
            conn.close()

    def login(self, nombre, clave):
        """A fresh token of an account (the login route)."""
        r = requests.post(f"{self.base}/v1/api/wusuario/login", data=json.dumps({"nombre": nombre, "clave": clave}),
                          timeout=30)
        assert r.status_code == 200, r.content
        return r.json()["token"]

    def table(self, base):
        """A table name of this module."""
        return f"{base}_{self.suffix}"

    @contextlib.contextmanager
    def pg_table(self, base, columns, rows):
        """A fresh PostgreSQL table of this module holding `rows` (SQL
        VALUES text), dropped afterwards; yields its name."""
        t = self.table(base)
        self.pg_exec(f"DROP TABLE IF EXISTS {t}", f"CREATE TABLE {t} ({columns})", f"INSERT INTO {t} VALUES {rows}")
        try:
            yield t
        finally:
            self.pg_exec(f"DROP TABLE IF EXISTS {t}")


def b64(text):
    return base64.b64encode(text.encode()).decode()


def wait_for(check, timeout=30):  # polls; only a failure waits it out
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


@pytest.fixture(scope="module")
def motor(test_env, certificate, tmp_path_factory):
    """The running daemon of a test module (Motor)."""
    if test_env is None:
        pytest.skip("TALORA_TEST_ENV is not set: no test servers")
    m = Motor(tmp_path_factory.mktemp("motor"), certificate, test_env).start()
    yield m
    m.stop()
