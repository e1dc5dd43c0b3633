"""The start-up load of connections, seen from outside: the printed status
table, the console and the system log, for the connection list file, the
system database's `sys-drivers` and every driver name, against the test
servers."""
import os
import re
import socket

import pytest

from harness import Workspace, connection_list_text

RED_ERROR = re.compile(r"^\x1b\[31m Utils error: .* \x1b\[0m$")
LOG_LINE = re.compile(r"^ALERT: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d [\w.]+:\d+: (.*)$")
LISTENERS = {"http", "https.chat", "https.dev", "php-cgi", "https"}

LOG_ROWS = [
    ["File.log", "log/cache.log", "INFO:  Registros", "OK"],
    ["File.log", "log/query.log", "WARNING:  Registros", "OK"],
    ["File.log", "log/system.log", "ALERT:  Registros", "OK"],
]


def connection_rows(daemon):
    """The rows from the log files on; the listener rows come first."""
    rows = daemon.status_rows()
    first = next(i for i, r in enumerate(rows) if r[0] == "File.log")
    assert all(r[0] in LISTENERS for r in rows[:first]), rows
    return rows[first:]


def system_log(daemon):
    lines = daemon.log("system").splitlines()
    for line in lines:
        assert LOG_LINE.match(line), line
    return [LOG_LINE.match(line).group(1) for line in lines]


def red_errors(daemon):
    return [line for line in daemon.stdout_lines() if RED_ERROR.match(line)]


def mongo_row(ws, id="MGDBA", database=None, description="MongoDB v.4.4.0"):
    record = ws.mongo_record(id=id, database=database)
    return ["mongodb", f"{id}@{record['host']}/{record['basedatos']}", description, "OK"]


def stored(ws, id, driver, server="PG", active=True, **fields):
    record = {"id": id, "driver": driver, **ws.relational_fields(server), "url": "",
              "descripcion": f"prueba {driver}", "estatus": active}
    record.update(fields)
    return record


def row_of(record, status="OK"):
    return [record["driver"], f"{record['id']}@{record['host']}/{record['basedatos']}", record["descripcion"], status]


# ------------------------------------------------------------------ the list file


def test_list_file_names_the_system_database(servers, workspace, start_talorad):
    daemon = start_talorad()
    assert connection_rows(daemon) == LOG_ROWS + [mongo_row(workspace)]
    assert red_errors(daemon) == []
    assert system_log(daemon) == []


def test_the_driver_leaves_no_shared_memory_file(servers, workspace, start_talorad):
    # Such a file outlives a daemon ended by a signal, and a later process
    # given the same pid would warn about it on stderr.
    daemon = start_talorad()
    pid = daemon.proc.pid
    assert not os.path.exists(f"/dev/shm/mongoc-{pid}")
    daemon.stop()
    assert not os.path.exists(f"/dev/shm/mongoc-{pid}")


def test_built_in_list_without_file_or_with_empty_file(servers, workspace, start_talorad, tmp_path, certificate):
    # The built-in record points at localhost:27017, where CI has nothing:
    # the system database stays unconnected (after its 25 s deadline), so no
    # "mongodb" row. Both cases run side by side to wait only once.
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", 27017)) == 0:
            pytest.skip("something listens on localhost:27017")
    empty = Workspace(tmp_path / "empty", certificate, servers)
    empty.write_connections_text("")
    workspace.remove_connections()

    without = start_talorad(wait=False)
    with_empty = start_talorad(empty, wait=False)
    for daemon in (without, with_empty):
        daemon.wait_ready(timeout=120)
        assert connection_rows(daemon) == LOG_ROWS
        assert red_errors(daemon) == []
    assert system_log(without) == ["Estableciendo conexion por el controlador interno de MongoDB"]
    assert system_log(with_empty) == []


@pytest.mark.parametrize("text", [
    "esto no es base64 !!",
    connection_list_text({"id": "MGDBA", "driver": "mongodb"}),  # an object, not a list
    connection_list_text([{"id": "MGDBA"}])[:-6],  # cut short
    "W3siaWQiOiJN!R0RCQSJ9XQ==",  # decoding stops at "!": what came before is no JSON
])
def test_broken_list_file_leaves_the_server_without_system_database(servers, workspace, start_talorad, mongo_db, text):
    mongo_db["sys-drivers"].insert_one(stored(workspace, "PGA", "postgres13"))
    workspace.write_connections_text(text)
    daemon = start_talorad()
    errors = red_errors(daemon)
    assert len(errors) == 1, daemon.stdout()
    assert connection_rows(daemon) == LOG_ROWS


def test_list_file_with_line_breaks_and_a_wrong_typed_member(servers, workspace, start_talorad):
    record = workspace.mongo_record(descripcion=5)
    text = connection_list_text([record])
    workspace.write_connections_text("\n".join(text[i:i + 60] for i in range(0, len(text), 60)) + "\n")
    daemon = start_talorad()
    # Only the wrong member is lost; the record still connects.
    assert len(red_errors(daemon)) == 1
    assert "descripcion" in red_errors(daemon)[0]
    assert connection_rows(daemon) == LOG_ROWS + [mongo_row(workspace, description="")]


def test_only_mongodb_records_of_the_list_are_opened(servers, workspace, start_talorad):
    workspace.write_connections([stored(workspace, "PGL", "postgres13"), workspace.mongo_record(),
                                 stored(workspace, "MYL", "mysql8", server="MYSQL")])
    daemon = start_talorad()
    assert connection_rows(daemon) == LOG_ROWS + [mongo_row(workspace)]


def test_every_mongodb_record_reads_its_own_stored_connections(servers, workspace, start_talorad, mongo_db):
    second = workspace.database + "_b"
    client = mongo_db.client
    try:
        a = stored(workspace, "PGA", "postgres13")
        b = stored(workspace, "BRIDGE", "puenteurl")
        mongo_db["sys-drivers"].insert_one(dict(a))
        client[second]["sys-drivers"].insert_one(dict(b))
        workspace.write_connections([workspace.mongo_record(), workspace.mongo_record(id="MGDBB", database=second)])
        daemon = start_talorad()
        assert connection_rows(daemon) == LOG_ROWS + [
            mongo_row(workspace), row_of(a),
            mongo_row(workspace, id="MGDBB", database=second), row_of(b),
        ]
    finally:
        client.drop_database(second)


def test_missing_log_directory(servers, workspace, start_talorad):
    (workspace.path / "log").rmdir()
    daemon = start_talorad()
    assert connection_rows(daemon) == [
        ["File.log", f"log/{name}.log", " verifique los permisos", "FALLO"] for name in ("cache", "query", "system")
    ] + [mongo_row(workspace)]
    assert not (workspace.path / "log").exists()


# ------------------------------------------------------------------ sys-drivers


def test_stored_connections_by_driver_name(servers, workspace, start_talorad, mongo_db):
    records = [
        stored(workspace, "PG13", "postgres13"),
        stored(workspace, "PG96", "postgres96"),
        stored(workspace, "PGPORT", "postgres13", puerto="6543"),  # the port is not part of its text
        stored(workspace, "MY8", "mysql8", server="MYSQL"),
        stored(workspace, "MARIA", "mariadb", server="MYSQL"),
        stored(workspace, "OFF", "mysql8", server="MYSQL", active=False),
        # The test ODBC data source "tracking" is psqlODBC on the test
        # PostgreSQL. psqlODBC takes the connection text's "server" and
        # "database" as its Servername and Database, so with the PostgreSQL
        # fields this reaches the test database and opens: "OK".
        stored(workspace, "SQLS", "sqlserver17"),
        stored(workspace, "BRIDGE", "puenteurl"),
        stored(workspace, "ORA", "oracle19c"),
        stored(workspace, "MYBAD", "mysql8", server="MYSQL", clave="incorrecta"),
        stored(workspace, "CASE", "Postgres13"),  # names are compared exactly: unknown, nothing opened
    ]
    mongo_db["sys-drivers"].insert_many([dict(r) for r in records])
    daemon = start_talorad()
    expected = [row_of(r, "FALLO" if r["id"] == "MYBAD" else "OK") for r in records if r["estatus"]]
    assert connection_rows(daemon) == LOG_ROWS + [mongo_row(workspace)] + expected
    # One system-log line, with the driver's own error text.
    log = system_log(daemon)
    assert len(log) == 1, log
    assert "Access denied" in log[0]
    assert red_errors(daemon) == []


def test_sqlserver_without_the_data_source_fails(servers, workspace, start_talorad, mongo_db, tmp_path):
    # A site that defines no ODBC data source "tracking".
    odbc = tmp_path / "odbc-empty"
    odbc.mkdir()
    (odbc / "odbc.ini").write_text("")
    (odbc / "odbcinst.ini").write_text("")
    record = stored(workspace, "SQLS", "sqlserver17")
    mongo_db["sys-drivers"].insert_one(dict(record))
    daemon = start_talorad(extra_env={"ODBCSYSINI": str(odbc), "ODBCINI": str(odbc / "odbc.ini")})
    assert connection_rows(daemon)[-1] == row_of(record, "FALLO")
    log = system_log(daemon)
    assert len(log) == 1 and "Data source name not found" in log[0], log


def test_a_bad_stored_document_stops_the_reading(servers, workspace, start_talorad, mongo_db):
    first = stored(workspace, "PGA", "postgres13")
    mongo_db["sys-drivers"].insert_many([dict(first), {"id": "BAD", "driver": "postgres13", "estatus": "si"},
                                         stored(workspace, "PGB", "postgres13")])
    daemon = start_talorad()
    assert "\x1b[31m Verifique los drivers sys-drivers \x1b[0m" in daemon.stdout_lines()
    assert connection_rows(daemon) == LOG_ROWS + [mongo_row(workspace), row_of(first)]
