"""Black-box tests of what the engine keeps about its runs: the answer cache
(sys-cache), sensor records (sys-sensors) and journal entries
(sys-bitacora). Background writes are awaited by polling the collection."""
import base64
import gzip
import hashlib
import json

import pytest
import requests
from bson import ObjectId

from test_engine_support import motor, wait_for  # noqa: F401


def md5(data):
    return hashlib.md5(data if isinstance(data, bytes) else data.encode()).hexdigest()


def unzip(text):
    return gzip.decompress(base64.b64decode(text))


def size_in_words(n):
    assert n <= 1000, "the answers of these tests stay small"
    return f"{n} B"


@pytest.fixture
def ciudades(motor):
    with motor.pg_table("ciudad", "nombre text, poblacion int", "('Lima', 10), ('Quito', 3)") as t:
        yield t


def cached(motor, key):
    return wait_for(lambda: motor.db["sys-cache"].find_one({"patron": key}))


def test_cache_hit_answers_the_stored_bytes(motor, ciudades):
    query = f"SELECT nombre FROM {ciudades} WHERE poblacion > $0 ORDER BY nombre"
    name = motor.define(query, cache=1)
    first = motor.run(name, "1")
    assert first.json()["Cuerpo"] == [{"nombre": "Lima"}, {"nombre": "Quito"}]
    key = md5(" " + query.replace("$0", "1"))
    entry = cached(motor, key)
    assert entry, "the answer was not stored"
    assert list(entry) == ["_id", "patron", "contenido", "intencion", "peso", "origen", "funcion"]
    assert unzip(entry["contenido"]) == first.content
    assert (entry["intencion"], entry["funcion"]) == (0, name)
    assert entry["peso"] == size_in_words(len(entry["contenido"]))
    assert entry["origen"] == motor.stored(name)["_id"] and isinstance(entry["origen"], ObjectId)

    # Data changed behind the cache, and the status reset: the connection is
    # not used, so neither shows.
    motor.pg_exec(f"DELETE FROM {ciudades}")
    motor.db["apicore"].update_one({"funcion": name}, {"$set": {"estatus": False}})
    again = motor.run(name, "1")
    assert (again.status_code, again.content) == (200, first.content)
    assert motor.stored(name)["estatus"] is False
    # Another value is another statement.
    assert motor.run(name, "5").json()["Cuerpo"] == []


def test_cache_off_ignores_existing_entries(motor, ciudades):
    query = f"SELECT nombre FROM {ciudades} WHERE nombre = 'Lima'"
    name = motor.define(query, cache=0)
    key = md5(" " + query)
    motor.db["sys-cache"].insert_one({"patron": key, "contenido": base64.b64encode(gzip.compress(b"viejo")).decode()})
    assert motor.run(name).json()["Cuerpo"] == [{"nombre": "Lima"}]
    # The sensor record of this run is written after the answer; once it is
    # there, a store of this run would have been started long before.
    assert wait_for(lambda: motor.db["sys-sensors"].find_one({"funcion": name}))
    assert motor.db["sys-cache"].count_documents({"patron": key}) == 1


def test_failures_are_not_cached(motor):
    name = motor.define("SELECT * FROM tabla_que_no_existe_cache", cache=1)
    assert motor.run(name).status_code == 403
    assert wait_for(lambda: motor.db["sys-sensors"].find_one({"funcion": name}))
    assert motor.db["sys-cache"].count_documents({"funcion": name}) == 0


def test_a_cached_delete_does_not_delete_again(motor):
    motor.docs["cache_borrar"].insert_many([{"k": 1}, {"k": 1}, {"k": 1}])
    query = '{"k": 1}'
    name = motor.define(query, driver="MDOC", coleccion="cache_borrar", metodo="ELIMINAR", cache=1)
    first = motor.run(name)
    assert first.json()["msj"] == "documento eliminado"
    assert cached(motor, md5("cache_borrar " + query))
    again = motor.run(name)
    assert again.content == first.content
    assert motor.docs["cache_borrar"].count_documents({}) == 2


def test_document_finds_are_cached_under_the_collection_and_text(motor):
    motor.docs["cache_buscar"].insert_one({"_id": 1, "v": "a"})
    query = '{"_id": 1};{"v": 1}'
    name = motor.define(query, driver="MDOC", coleccion="cache_buscar", cache=1)
    first = motor.run(name)
    assert first.content == b'[{"_id":1,"v":"a"}]'
    assert cached(motor, md5("cache_buscar " + query))
    motor.docs["cache_buscar"].update_one({"_id": 1}, {"$set": {"v": "b"}})
    assert motor.run(name).content == first.content


# ------------------------------------------------------------ sensors

def test_every_answer_leaves_a_sensor_record(motor):
    name = motor.define("SELECT * FROM tabla_que_no_existe_sensor", version="7")
    r = motor.run(name)
    assert r.status_code == 403
    record = wait_for(lambda: motor.db["sys-sensors"].find_one({"funcion": name}))
    assert record
    assert list(record) == ["_id", "funcion", "version", "duracion", "segundos", "fecha", "costo", "hash",
                            "memoria", "cpu", "usuario", "consulta", "contenido", "aplicacion"]
    assert record["version"] == "7"
    assert record["hash"] == md5(r.content)
    assert record["costo"] == size_in_words(len(r.content))
    assert isinstance(record["duracion"], int) and record["duracion"] > 0
    assert record["segundos"] == pytest.approx(record["duracion"] / 1e9)
    assert (record["memoria"], record["cpu"], record["usuario"], record["consulta"], record["contenido"],
            record["aplicacion"]) == (0, 0, "", "", "", "")
    # A direct insert has no definition: its record has no name.
    before = motor.db["sys-sensors"].count_documents({"funcion": ""})
    r = motor.crud({"coleccion": "sensor_notas", "valores": {"a": 1}})
    assert wait_for(lambda: motor.db["sys-sensors"].count_documents({"funcion": "", "hash": md5(r.content)}) > 0)
    assert motor.db["sys-sensors"].count_documents({"funcion": ""}) > before


# ------------------------------------------------------------ journal

@pytest.fixture(scope="module")
def tokens(motor):
    """A token for a user of each level 0, 1 and 2."""
    out = {}
    for nivel in (0, 1, 2):
        login = f"nivel{nivel}_{motor.suffix}"
        motor.db["usuario"].insert_one({"_id": login, "login": login, "nombre": login, "sistema": f"app{nivel}",
                                        "clave": hashlib.sha256(b"s3creta").hexdigest(),
                                        "firmadigital": {"nivel": nivel}})
        out[nivel] = (login, motor.login(login, "s3creta"))
    return out


def test_journal_by_level(motor, tokens):
    query = "SELECT 'diario' AS v, $0 AS nivel"
    name = motor.define(query, bitacora=1)
    for nivel, (login, token) in tokens.items():
        r = requests.post(f"{motor.base}/v1/api/crud:K1", headers={"Authorization": "Bearer " + token},
                          data=json.dumps({"funcion": name, "parametros": str(nivel)}), timeout=30)
        assert r.status_code == 200, r.content
        entry = wait_for(lambda: motor.db["sys-bitacora"].find_one({"funcion": name, "usuario": login}))
        assert entry, nivel
        text = " " + query.replace("$0", str(nivel))
        assert (entry["aplicacion"], entry["hash"], entry["costo"]) == (
            f"app{nivel}", md5(r.content), size_in_words(len(r.content)))
        assert entry["consulta"] == (base64.b64encode(text.encode()).decode() if nivel else "")
        assert (unzip(entry["contenido"]) if nivel == 2 else entry["contenido"]) == (r.content if nivel == 2 else "")


def test_journal_only_when_asked_and_also_for_cached_answers(motor):
    quiet = motor.define("SELECT 'sin diario' AS v", bitacora=0)
    name = motor.define("SELECT 'de la cache' AS v", bitacora=1, cache=1)
    motor.run(quiet)
    first = motor.run(name)
    assert cached(motor, md5(" SELECT 'de la cache' AS v"))
    assert motor.run(name).content == first.content
    assert wait_for(lambda: motor.db["sys-bitacora"].count_documents({"funcion": name}) == 2)
    assert wait_for(lambda: motor.db["sys-sensors"].find_one({"funcion": quiet}))
    assert motor.db["sys-bitacora"].count_documents({"funcion": quiet}) == 0
