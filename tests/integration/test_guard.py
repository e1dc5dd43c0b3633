"""The token guard over HTTPS with real tokens: where the token is taken
from, every answer, the 409 interplay, forged tokens (other keys, alg none,
HS256 keyed with a public key, tampering) and tokens of a previous process.
Expiry of correctly signed tokens is covered by the unit tests: a test
cannot sign with the server's key, which never leaves the process."""
import base64
import concurrent.futures
import hashlib
import hmac
import json
import time

import pytest
import requests
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from harness import token_for_query

VALIDAR = "/v1/api/wusuario/validar"


def answer(msj, tipo):
    return (b'{"msj":"' + msj.encode() + b'","tipo":' + str(tipo).encode() +
            b',"fecha":"0001-01-01T00:00:00Z","responsable":0,"contenido":null}')


NO_TOKEN = (403, answer("El token no es valido", 5))
SIGNATURE = (403, answer("La firma del token no coincide", 3))
DENIED = (403, answer("Acceso denegado", 4))
AUTHORIZED = (200, answer("Acceso Autorizado", 1))
REJECTED = b"I Go it..."


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def compact(header, payload, sign):
    """A compact token; `sign` turns the signing input (bytes) into the signature bytes."""
    head = b64url(json.dumps(header, separators=(",", ":")).encode())
    body = b64url(json.dumps(payload, separators=(",", ":")).encode())
    signing_input = f"{head}.{body}".encode()
    return f"{head}.{body}.{b64url(sign(signing_input))}"


@pytest.fixture(scope="module")
def stranger_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def rs256(key):
    return lambda data: key.sign(data, padding.PKCS1v15(), hashes.SHA256())


def outcome(r):
    return r.status_code, r.content


@pytest.fixture(scope="module")
def srv(shared_server):
    shared_server.add_account("guardia", "Clave-1")
    return shared_server


@pytest.fixture(scope="module")
def token(srv):
    # test_token_sources sends it in the query as well.
    return token_for_query(lambda: srv.token("guardia", "Clave-1"))


@pytest.fixture(scope="module")
def payload(token):
    """The claims of a real token, to forge others from."""
    return json.loads(unb64url(token.split(".")[1]))


# ------------------------------------------------------------------ where the token comes from


def test_token_sources(srv, token):
    cases = [
        ({"Authorization": "Bearer " + token}, "", AUTHORIZED),
        ({"Authorization": "bearer " + token}, "", AUTHORIZED),
        ({"Authorization": "BEARER " + token}, "", AUTHORIZED),
        ({"Authorization": "bEaReR " + token}, "", AUTHORIZED),
        ({"Authorization": token}, "", AUTHORIZED),               # the bare token
        ({"Authorization": "Bearer"}, "", DENIED),               # itself taken as the token
        ({"Authorization": "Basic " + token}, "", DENIED),       # the whole value is the token
        ({"Authorization": "Bearer  " + token}, "", DENIED),     # a blank more belongs to the token
        ({}, "?access_token=" + token, AUTHORIZED),
        ({"Authorization": ""}, "?access_token=" + token, AUTHORIZED),  # empty header falls through
        ({"Authorization": "Bearer x.y.z"}, "?access_token=" + token, DENIED),  # the header comes first
        ({}, "?access_token=", NO_TOKEN),
        ({}, "", NO_TOKEN),
    ]
    for headers, query, expected in cases:
        r = srv.request("GET", VALIDAR + query, headers=headers)
        assert outcome(r) == expected, (headers, query)
        assert r.headers["Content-Type"] == "application/json"


def test_token_in_form_bodies(srv, token):
    # PUT cambiarclave is guarded and harmless with an empty change (nothing matches).
    path = "/v1/api/wusuario/cambiarclave"
    r = srv.request("PUT", path, data={"access_token": token})
    assert r.status_code == 200 and r.json()["tipo"] == 1
    r = srv.request("PUT", path, files={"access_token": (None, token)})
    assert r.status_code == 200 and r.json()["tipo"] == 1
    # A GET body is no form.
    r = srv.request("GET", VALIDAR, data={"access_token": token})
    assert outcome(r) == NO_TOKEN


# ------------------------------------------------------------------ after the header step refused the URI


def test_guard_after_a_409(srv, token):
    path = VALIDAR + "?x=../../"
    # Without token the user guard stays silent; with a good one the handler stops.
    assert outcome(srv.request("GET", path)) == (409, REJECTED)
    assert outcome(srv.request("GET", path, headers={"Authorization": token})) == (409, REJECTED)
    # A failed token still gets its message after the 409 body.
    r = srv.request("GET", path, headers={"Authorization": "x.y"})
    assert outcome(r) == (409, REJECTED + DENIED[1])


def test_dynamic_guard_without_token(srv):
    path = "/v1/api/accion:k1"
    r = srv.request("POST", path, json={})
    if r.status_code in (404, 405):
        pytest.skip("no route behind the dynamic guard is registered yet")
    assert outcome(r) == NO_TOKEN
    # The dynamic guard answers even after the 409.
    r = srv.request("POST", path + "?x=../../", json={})
    assert outcome(r) == (409, REJECTED + NO_TOKEN[1])


# ------------------------------------------------------------------ forged and broken tokens


def test_forged_tokens(srv, token, payload, stranger_key):
    public_pem = stranger_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                        serialization.PublicFormat.SubjectPublicKeyInfo)
    head, body, signature = token.split(".")
    rs = {"alg": "RS256", "typ": "JWT"}
    tampered = dict(payload, Usuario=dict(payload["Usuario"], nombre="Otro"))
    expired = dict(payload, exp=int(time.time()) - 60)
    cases = [
        ("tampered payload", compact(rs, tampered, lambda _: unb64url(signature)), SIGNATURE),
        ("signature of another token part", f"{head}.{b64url(json.dumps(tampered).encode())}.{signature}", SIGNATURE),
        ("another key", compact(rs, payload, rs256(stranger_key)), SIGNATURE),
        ("alg none", compact({"alg": "none", "typ": "JWT"}, payload, lambda _: b""), SIGNATURE),
        ("alg NONE", compact({"alg": "NONE", "typ": "JWT"}, payload, lambda _: b""), DENIED),
        ("no alg", compact({"typ": "JWT"}, payload, rs256(stranger_key)), DENIED),
        ("HS256 keyed with a public PEM",
         compact({"alg": "HS256", "typ": "JWT"}, payload, lambda d: hmac.new(public_pem, d, hashlib.sha256).digest()),
         SIGNATURE),
        ("another key and expired", compact(rs, expired, rs256(stranger_key)), DENIED),
        ("user claim is a list", compact(rs, dict(payload, Usuario=[{"a": 1}]), rs256(stranger_key)), DENIED),
        ("signature not base64url", f"{head}.{body}.***", SIGNATURE),
        ("signature cut short", f"{head}.{body}.{signature[:-8]}", SIGNATURE),
        ("two parts", f"{head}.{body}", DENIED),
        ("four parts", f"{token}.{signature}", DENIED),
        ("header not JSON", f"{b64url(b'nope')}.{body}.{signature}", DENIED),
        ("padded base64", f"{head}.{body}==.{signature}", DENIED),
        ("garbage", "abc", DENIED),
    ]
    for name, forged, expected in cases:
        r = srv.request("GET", VALIDAR, headers={"Authorization": "Bearer " + forged})
        assert outcome(r) == expected, name
    # The genuine one still passes.
    assert outcome(srv.request("GET", VALIDAR, headers={"Authorization": token})) == AUTHORIZED


def test_concurrent_requests_get_their_own_answers(srv, token, stranger_key, payload):
    forged = compact({"alg": "RS256", "typ": "JWT"}, payload, rs256(stranger_key))
    kinds = [({"Authorization": token}, AUTHORIZED), ({"Authorization": forged}, SIGNATURE),
             ({}, NO_TOKEN), ({"Authorization": "a.b"}, DENIED)]
    session_per_thread = {}

    def one(i):
        import threading
        s = session_per_thread.setdefault(threading.get_ident(), requests.Session())
        headers, expected = kinds[i % len(kinds)]
        r = s.get(srv.url(VALIDAR), headers=headers, verify=str(srv.ws.cert), timeout=30)
        return outcome(r) == expected

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert all(pool.map(one, range(200)))


# ------------------------------------------------------------------ restart


def test_token_of_a_previous_process(workspace, mongo_db, start_talorad):
    mongo_db["usuario"].insert_one({"_id": "r", "login": "r", "clave": hashlib.sha256(b"pw").hexdigest()})
    base = f"https://127.0.0.1:{workspace.ports['https_app']}"

    def call(token):
        r = requests.get(base + VALIDAR, headers={"Authorization": "Bearer " + token},
                         verify=str(workspace.cert), timeout=30)
        return outcome(r)

    first = start_talorad(workspace, wait_https=True)
    r = requests.post(base + "/v1/api/wusuario/login", json={"nombre": "r", "clave": "pw"},
                      verify=str(workspace.cert), timeout=30)
    old = r.json()["token"]
    assert call(old) == AUTHORIZED
    first.stop()

    start_talorad(workspace, wait_https=True)
    assert call(old) == SIGNATURE
    r = requests.post(base + "/v1/api/wusuario/login", json={"nombre": "r", "clave": "pw"},
                      verify=str(workspace.cert), timeout=30)
    assert call(r.json()["token"]) == AUTHORIZED
