"""Black-box tests of document-store definitions (finds, projections,
aggregations, deletes and their failure answers), the direct insert of the
crud request, and definition uploads with their versions."""
import base64
import datetime
import gzip
import json
import re

import pytest
from bson import ObjectId

from test_engine_support import motor, wait_for  # noqa: F401

HEX24 = re.compile(r"^[0-9a-f]{24}$")
ZERO_TIME = "0001-01-01T00:00:00Z"


def mensaje(r):
    assert r.status_code == 200, r.content
    body = r.json()
    assert list(body) == ["msj", "tipo", "fecha", "responsable", "contenido"]
    return body


def unzip(text):
    return gzip.decompress(base64.b64decode(text))


@pytest.fixture(scope="module")
def items(motor):
    """Three documents of group "a" (one with nested members and a date), one of "b"."""
    ids = [ObjectId("65a000000000000000000001"), ObjectId("65a000000000000000000002"),
           ObjectId("65a000000000000000000003"), ObjectId("65a000000000000000000004")]
    motor.docs["items"].insert_many([
        {"_id": ids[0], "n": 1, "grupo": "a", "z": {"y": 1, "b": [1, "x"]},
         "cuando": datetime.datetime(2024, 5, 6, 7, 8, 9, 250000)},
        {"_id": ids[1], "n": 2, "grupo": "a", "precio": 2.5},
        {"_id": ids[2], "n": 3, "grupo": "a", "ref": ids[0]},
        {"_id": ids[3], "n": 4, "grupo": "b"},
    ])
    return ids


def doc_def(motor, query, **fields):
    return motor.define(query, driver="MDOC", coleccion="items", **fields)


def test_find_answers_documents_with_sorted_members(motor, items):
    name = doc_def(motor, '{"grupo": "$0"}')
    r = motor.run(name, "a")
    assert r.status_code == 200
    assert r.content == (
        b'[{"_id":"65a000000000000000000001","cuando":"2024-05-06T07:08:09.25Z","grupo":"a","n":1,'
        b'"z":{"b":[1,"x"],"y":1}},'
        b'{"_id":"65a000000000000000000002","grupo":"a","n":2,"precio":2.5},'
        b'{"_id":"65a000000000000000000003","grupo":"a","n":3,"ref":"65a000000000000000000001"}]')
    # Nothing found is null.
    assert motor.run(name, "ninguno").content == b"null"


def test_values_never_change_the_filter(motor, items):
    quoted = doc_def(motor, '{"grupo": "$0"}')
    bare = doc_def(motor, '{"n": $0}')
    # "##" keeps the commas inside the one value.
    for value in ['a", "n": {"$gt": 0}, "x": "', 'a\\', '{"$ne": null}']:
        assert motor.run(quoted, value + "##").content == b"null", value
    for value in ['{"$gt": 0}', '1, "grupo": {"$ne": 1}', 'null}']:
        assert motor.run(bare, value + "##").content == b"null", value
    assert json.loads(motor.run(bare, "4").content) == [{"_id": str(items[3]), "grupo": "b", "n": 4}]


def test_find_with_projection(motor, items):
    name = doc_def(motor, '{"grupo": "a"};{"n": 1, "_id": 0}')
    assert motor.run(name).content == b'[{"n":1},{"n":2},{"n":3}]'
    # A third piece is ignored.
    name = doc_def(motor, '{"grupo": "b"};{"n": 1};{"grupo": 1}')
    assert motor.run(name).content == b'[{"_id":"65a000000000000000000004","n":4}]'


def test_aggregation_after_the_marker(motor, items):
    name = doc_def(motor, 'pipeline#;[{"$match": {"grupo": "$0"}}, '
                          '{"$group": {"_id": "$grupo", "total": {"$sum": "$n"}}}]')
    assert motor.run(name, "a").content == b'[{"_id":"a","total":6}]'
    assert motor.run(name, "x").content == b"null"
    # Stages keep their member order: $sort by two keys.
    name = doc_def(motor, 'pipeline#;[{"$sort": {"grupo": -1, "n": 1}}, {"$project": {"_id": 0, "n": 1}}]')
    assert motor.run(name).content == b'[{"n":4},{"n":1},{"n":2},{"n":3}]'


def test_delete_removes_one_of_three(motor):
    motor.docs["borrables"].insert_many([{"k": "x", "i": i} for i in range(3)])
    name = motor.define('{"k": "$0"}', driver="MDOC", coleccion="borrables", metodo="ELIMINAR")
    body = mensaje(motor.run(name, "x"))
    assert (body["msj"], body["tipo"], body["contenido"]) == ("documento eliminado", 1, 1)
    assert motor.docs["borrables"].count_documents({"k": "x"}) == 2
    body = mensaje(motor.run(name, "nada"))
    assert (body["msj"], body["contenido"]) == ("documento eliminado", 0)


@pytest.mark.parametrize("query, metodo, msj, tipo, log", [
    ("no es json", "", "fallo la conversion Unmarshal: core.CrearNOSQL ", 0, "Unmarchal Core.CrearNOSQL "),
    ("[1]", "", "fallo la conversion Unmarshal: core.CrearNOSQL ", 0, "Unmarchal Core.CrearNOSQL "),
    ('{"n": {"$nada": 1}}', "", "Driver de conexión falló", 1, None),
    ('{"n": {"$nada": 1}}', "ELIMINAR", "Falló la eliminacion del documento", 2, None),
    ("x;{}", "", "fallo la conversion al picar la cadena ", 0, "Error en la cadena de conversion"),
    ('{};{"a": }', "", "fallo la conversion seleccion: core.CrearNOSQL ", 0, "Unmarchal Core.CrearNOSQL "),
    ('{"n": {"$nada": 1}};{}', "", "Driver de conexión falló", 1,
     "Seleccion de Driver fallando norelacional.SearchOne "),
    ("pipeline#;[{", "", "fallo la conversion PipeLine", 0, "PipeLine SearchField"),
    ('pipeline#;[{"$match": {}}, 7]', "", "fallo la conversion PipeLine", 0, "PipeLine SearchField"),
    ('pipeline#;[{"$etapaDesconocida": {}}]', "", "Driver de conexión falló", 1,
     "Seleccion de Driver fallando norelacional.SearchOne "),
])
def test_failure_answers(motor, items, query, metodo, msj, tipo, log):
    name = doc_def(motor, query, metodo=metodo)
    body = mensaje(motor.run(name))
    assert (body["msj"], body["tipo"], body["contenido"]) == (msj, tipo, None)
    # Conversion failures of the field search carry the zero time.
    assert (body["fecha"] == ZERO_TIME) == (tipo == 0 and ";" in query)
    if log:
        assert wait_for(lambda: any(m.startswith(f"{log} ") and query in m
                                    for m in motor.daemon.log_messages("system")))
    # The server keeps serving.
    assert motor.run(doc_def(motor, '{"n": 4}')).json()[0]["n"] == 4


def test_a_definition_whose_connection_is_not_a_document_store(motor):
    name = motor.define('{"n": 1}', driver="PG", coleccion="items")
    body = mensaje(motor.run(name))
    assert (body["msj"], body["tipo"]) == ("", 0)


# ------------------------------------------------------------ direct inserts

def test_direct_insert_with_and_without_id(motor):
    r = motor.crud({"coleccion": "notas", "valores": {"b": 1, "a": {"z": True, "c": [1.5, "x"]}}})
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["InsertedID"] and HEX24.match(body["InsertedID"])
    stored = motor.db["notas"].find_one({"_id": ObjectId(body["InsertedID"])})
    assert list(stored) == ["_id", "a", "b"] and list(stored["a"]) == ["c", "z"]
    assert stored["b"] == 1.0 and isinstance(stored["b"], float)

    r = motor.crud({"coleccion": "notas", "valores": {"_id": "propio", "x": "y"}})
    assert r.content == b'{"InsertedID":"propio"}'
    # The same id again fails: null, and the query log tells why.
    r = motor.crud({"coleccion": "notas", "valores": {"_id": "propio"}})
    assert (r.status_code, r.content) == (200, b"null")
    assert wait_for(lambda: any(m.startswith("NoSQL:  ") and "duplicate key" in m
                                for m in motor.daemon.log_messages("query")))


def test_a_collection_name_with_a_null_character_reaches_no_collection(motor):
    # Cut at the NUL it would be "apicore", past the checks of an upload.
    before = motor.db["apicore"].count_documents({})
    r = motor.crud({"coleccion": "apicore\u0000x", "valores": {"funcion": 5, "query": "SELECT 1"}})
    assert (r.status_code, r.content) == (200, b"null")
    assert wait_for(lambda: any(m.startswith("NoSQL:  ") and "null character" in m
                                for m in motor.daemon.log_messages("query")))
    assert motor.db["apicore"].count_documents({}) == before
    # A definition naming such a collection reads nothing either.
    body = mensaje(motor.run(motor.define('{"n": 1}', driver="MDOC", coleccion="items\u0000x")))
    assert (body["msj"], body["tipo"]) == ("Driver de conexión falló", 1)


# ------------------------------------------------------------ uploads

def upload(motor, **definition):
    r = motor.crud({"coleccion": "apicore", "valores": definition})
    assert r.status_code == 200, r.content
    return r


def test_upload_run_and_versions(motor):
    name = "Subida" + motor.suffix
    definition = {"funcion": name, "driver": "PG", "query": "SELECT 1 AS v", "version": "1", "cache": 0}
    r = upload(motor, **definition)
    body = r.json()
    assert list(body) == ["MatchedCount", "ModifiedCount", "UpsertedCount", "UpsertedID"]
    assert body["MatchedCount"] == 0 and body["UpsertedCount"] == 1 and HEX24.match(body["UpsertedID"])
    assert motor.rows(name) == [{"v": 1}]

    # Same label: updated, nothing archived.
    r = upload(motor, **{**definition, "query": "SELECT 2 AS v"})
    assert r.content == b'{"MatchedCount":1,"ModifiedCount":1,"UpsertedCount":0,"UpsertedID":null}'
    assert motor.rows(name) == [{"v": 2}]
    # A new label archives the state the second upload left.
    upload(motor, **{**definition, "query": "SELECT 3 AS v", "version": "2"})
    assert motor.rows(name) == [{"v": 3}]
    assert wait_for(lambda: motor.db["sys-version"].count_documents({"funcion": name}) == 1)
    archived = motor.db["sys-version"].find_one({"funcion": name})
    assert list(archived) == ["_id", "funcion", "version", "contenido", "autor", "pesohumano", "peso"]
    assert (archived["version"], archived["autor"], archived["peso"]) == ("1", "", len(archived["contenido"]))
    assert archived["pesohumano"].endswith(" B") or archived["pesohumano"].endswith("KB")
    previous = json.loads(unzip(archived["contenido"]))
    assert (previous["query"], previous["version"], previous["funcion"]) == ("SELECT 2 AS v", "1", name)
    assert HEX24.match(previous["id"])
    # Members the upload does not name keep their stored values.
    upload(motor, funcion=name, version="2", descripcion="solo esto")
    stored = motor.stored(name)
    assert (stored["query"], stored["descripcion"]) == ("SELECT 3 AS v", "solo esto")
    assert motor.db["sys-version"].count_documents({"funcion": name}) == 1


def test_first_upload_logs_that_there_was_nothing_to_archive(motor):
    name = "Nueva" + motor.suffix
    upload(motor, funcion=name, driver="PG", query="SELECT 1 AS v", version="1")
    assert (f"No se encontraron resultados para la  Consulta de la apicore ({name}) en core.VersionarCore() "
            in motor.daemon.log_messages("system"))


def test_upload_without_a_name_updates_the_nameless_definition(motor):
    upload(motor, query="SELECT 'sin nombre' AS v")
    upload(motor, descripcion="x")
    stored = list(motor.db["apicore"].find({"funcion": ""}))
    assert len(stored) == 1 and stored[0]["query"] == "SELECT 'sin nombre' AS v"


@pytest.mark.parametrize("members", [{"funcion": 5}, {"funcion": None}, {"version": 2.0}, {"version": ["1"]}])
def test_upload_with_a_name_or_label_that_is_not_a_text_is_refused(motor, members):
    before = motor.db["apicore"].count_documents({})
    body = mensaje(motor.crud({"coleccion": "apicore", "valores": {"query": "SELECT 1", **members}}))
    member = next(iter(members))
    assert (body["msj"], body["tipo"]) == (f"El miembro {member} de la definicion debe ser un texto", 0)
    assert motor.db["apicore"].count_documents({}) == before
