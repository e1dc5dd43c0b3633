"""The outbound request bridge through the daemon: the payroll relays, the
payroll directives and the image relay, against a small local HTTP server
playing the payroll host."""
import datetime
import hashlib
import http.server
import json
import socket
import threading

import pytest
import requests
import urllib3

from harness import connection_list_text, free_port

pytestmark = pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + bytes(range(256)) * 4
NO_TOKEN = (403, "El token no es valido")


class Payroll:
    """A local HTTP/1.1 server playing the payroll host. It records every
    request (method, target, headers, body) and answers from `answers`
    (target or path -> (status, content type, bytes)); anything else gets
    200 and a JSON text naming the target."""

    def __init__(self):
        self.requests = []
        self.answers = {}
        payroll = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                payroll.requests.append({"method": self.command, "target": self.path,
                                         "headers": dict(self.headers), "body": body})
                path = self.path.split("?", 1)[0]
                status, kind, data = payroll.answers.get(
                    self.path, payroll.answers.get(path, (200, "application/json",
                                                          json.dumps({"ruta": self.path}).encode())))
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}/"

    def targets(self):
        return [r["target"] for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentHost:
    """Accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def no_database(ws):
    """Without test servers, a connection list that opens nothing keeps
    start-up quick; with them the workspace keeps its system database."""
    if ws.env is None:
        ws.write_connections_text(connection_list_text([{"id": "P", "driver": "puenteurl"}]))


@pytest.fixture
def payroll():
    p = Payroll()
    yield p
    p.close()


@pytest.fixture
def bridge(workspace, payroll):
    """A workspace whose host_nomina is the payroll stand-in (with the
    trailing slash)."""
    workspace.set_ini("nomina", "host_nomina", payroll.base)
    no_database(workspace)
    return workspace


def url(ws, path):
    return f"https://127.0.0.1:{ws.ports['https_app']}{path}"


def get(ws, path, timeout=30, **kw):
    return requests.get(url(ws, path), verify=False, timeout=timeout, **kw)


def post(ws, path, timeout=30, **kw):
    return requests.post(url(ws, path), verify=False, timeout=timeout, **kw)


def guard_answer(r):
    return r.status_code, r.json()["msj"]


# ------------------------------------------------------------------ payroll directives (no token)

def test_directives_are_relayed_without_token(bridge, payroll, start_talorad):
    payroll.answers["/directiva"] = (200, "application/json", b'{"directivas":[1,2]}')
    start_talorad(bridge, wait_https=True)
    r = get(bridge, "/v1/api/nomina/directiva")
    assert (r.status_code, r.content) == (200, b'{"directivas":[1,2]}')
    assert r.headers["Content-Type"] == "application/json"
    assert r.headers["X-Xss-Protection"] == "1; mode=block"
    [sent] = payroll.requests
    assert (sent["method"], sent["target"], sent["body"]) == ("GET", "/directiva", b"")
    assert sent["headers"]["Content-Type"] == "application/json; charset=UTF-8"


def test_an_error_status_of_the_payroll_host_is_relayed_as_200(bridge, payroll, start_talorad):
    payroll.answers["/directiva"] = (404, "application/json", b'{"error":"no hay directivas"}')
    start_talorad(bridge, wait_https=True)
    r = get(bridge, "/v1/api/nomina/directiva")
    assert (r.status_code, r.content) == (200, b'{"error":"no hay directivas"}')


@pytest.mark.parametrize("host", ["closed", "silent"])
def test_an_unreachable_or_silent_payroll_host_is_answered_403(workspace, start_talorad, host):
    """A host that accepts and never answers is bounded by
    [servidor] outbound_timeout: the request is answered, not left hanging."""
    silent = SilentHost()
    try:
        port = silent.port if host == "silent" else free_port()
        workspace.set_ini("nomina", "host_nomina", f"http://127.0.0.1:{port}/")
        workspace.set_ini("servidor", "outbound_timeout", "2")
        no_database(workspace)
        start_talorad(workspace, wait_https=True)
        r = get(workspace, "/v1/api/nomina/directiva", timeout=20)
        assert (r.status_code, r.content) == (403, b"")
        # The server still serves other requests meanwhile and afterwards.
        assert get(workspace, "/v1/api/nomina/directiva", timeout=20).status_code == 403
    finally:
        silent.close()


@pytest.mark.parametrize("base, status, body", [
    # A base without its trailing slash: the text would name another host.
    ("http://127.0.0.1", 403,
     "Dirección rechazada: la ruta no puede cambiar el esquema, el host ni el puerto de la dirección base"),
    # ... or a port that is no port: no address at all.
    ("http://127.0.0.1:{port}", 403, ""),
    ("", 403, ""),
])
def test_a_payroll_address_that_leaves_the_base_is_never_called(workspace, payroll, start_talorad,
                                                                 base, status, body):
    workspace.set_ini("nomina", "host_nomina", base.format(port=payroll.port))
    no_database(workspace)
    d = start_talorad(workspace, wait_https=True)
    r = get(workspace, "/v1/api/nomina/directiva")
    assert (r.status_code, r.text) == (status, body)
    assert payroll.requests == []
    if not body:
        assert "parse \"" in d.stdout()


def test_guarded_bridge_routes_need_a_token(bridge, payroll, start_talorad):
    start_talorad(bridge, wait_https=True)
    assert guard_answer(get(bridge, "/v1/api/nomina/directiva/detalle/7")) == NO_TOKEN
    assert guard_answer(get(bridge, "/v1/api/sendrequestget/a/b")) == NO_TOKEN
    assert guard_answer(post(bridge, "/v1/api/sendrequestpost", json={"url": "x", "data": "{}"})) == NO_TOKEN
    assert guard_answer(post(bridge, "/v1/api/sendrequestpost-img", json={"url": payroll.base})) == NO_TOKEN
    assert payroll.requests == []


# ------------------------------------------------------------------ image relay (development route)

@pytest.fixture
def dev_bridge(bridge):
    bridge.set_ini("globals", "server_dev", "true")
    return bridge


def test_image_relay_sniffs_images_and_never_sends_data(dev_bridge, payroll, start_talorad):
    # The host's own content type does not count: the bytes are sniffed.
    payroll.answers["/foto"] = (200, "application/octet-stream", PNG)
    start_talorad(dev_bridge, wait_https=True)
    r = post(dev_bridge, "/devel/api/sendrequestpost-img", json={"url": payroll.base + "foto?id=1", "data": '{"a":1}'})
    assert (r.status_code, r.content) == (200, PNG)
    assert r.headers["Content-Type"] == "image/png"
    assert r.headers["Content-Length"] == str(len(PNG))
    [sent] = payroll.requests
    assert (sent["method"], sent["target"], sent["body"]) == ("GET", "/foto?id=1", b"")


def test_image_relay_answers_other_bytes_as_json(dev_bridge, payroll, start_talorad):
    payroll.answers["/datos"] = (404, "image/png", b'{"error":"no es imagen"}')
    start_talorad(dev_bridge, wait_https=True)
    r = post(dev_bridge, "/devel/api/sendrequestpost-img", json={"url": payroll.base + "datos"})
    assert (r.status_code, r.content) == (200, b'{"error":"no es imagen"}')
    assert r.headers["Content-Type"] == "application/json"


@pytest.mark.parametrize("body, status, start", [
    (b"no es json", 400, "Error decoding request\n"),
    (b"", 400, "Error decoding request\n"),
    (b'{"url": 5}', 400, "Error decoding request\n"),
    (json.dumps({"url": "http://127.0.0.1:{closed}/x"}).encode(), 500, 'Get "http://127.0.0.1:{closed}/x": '),
    (b'{"url": "file:///etc/passwd"}', 500, 'Get "file:///etc/passwd": '),
    (b'{"url": "sin esquema"}', 500, 'parse "sin esquema": '),
])
def test_image_relay_failures(dev_bridge, payroll, start_talorad, body, status, start):
    closed = free_port()
    d = start_talorad(dev_bridge, wait_https=True)
    r = post(dev_bridge, "/devel/api/sendrequestpost-img", data=body.replace(b"{closed}", str(closed).encode()))
    assert r.status_code == status
    assert r.text.startswith(start.format(closed=closed)), r.text
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    if status == 400:
        assert "Utils error: " in d.stdout()


def test_image_relay_is_not_there_without_server_dev(bridge, payroll, start_talorad):
    start_talorad(bridge, wait_https=True)
    r = post(bridge, "/devel/api/sendrequestpost-img", json={"url": payroll.base})
    assert r.status_code == 404
    assert payroll.requests == []


# ------------------------------------------------------------------ guarded relays (need a login)

@pytest.fixture
def login(servers, mongo_db):
    """login(ws) -> headers with the token of a staff account stored in the
    workspace's system database; skips while the login route is missing."""
    mongo_db["usuario"].insert_one({
        "_id": "puente", "login": "puente", "nombre": "Puente", "clave": hashlib.sha256(b"clave-puente").hexdigest(),
        "estatus": 1, "fechacreacion": datetime.datetime.now(datetime.timezone.utc),
        "Perfil": {"descripcion": ""}, "firmadigital": {"tiempo": datetime.datetime.now(datetime.timezone.utc)}})

    def run(ws):
        r = post(ws, "/v1/api/wusuario/login", json={"nombre": "puente", "clave": "clave-puente"})
        if r.status_code in (404, 405):
            pytest.skip("the login route is not registered")
        assert r.status_code == 200, r.text
        return {"Authorization": "Bearer " + r.json()["token"]}

    return run


@pytest.fixture
def guarded(bridge, payroll, start_talorad, login):
    """(workspace, token headers) of a started daemon."""
    bridge.set_ini("servidor", "outbound_timeout", "2")
    start_talorad(bridge, wait_https=True)
    return bridge, login(bridge)


def test_get_relay_appends_the_path_and_drops_the_query(guarded, payroll):
    ws, token = guarded
    payroll.answers["/x"] = (404, "application/json", b'{"error":"no existe"}')
    r = get(ws, "/v1/api/sendrequestget/a/b/c", headers=token)
    assert (r.status_code, r.json()) == (200, {"ruta": "/a/b/c"})
    r = get(ws, "/v1/api/sendrequestget/x?y=1", headers=token)
    assert (r.status_code, r.content) == (200, b'{"error":"no existe"}')
    # An escaped "?" is part of the path, never a query of the payroll call.
    get(ws, "/v1/api/sendrequestget/q%3Fk=v", headers=token)
    assert payroll.targets() == ["/a/b/c", "/x", "/q%3Fk=v"]
    assert all(r["method"] == "GET" and r["body"] == b"" for r in payroll.requests)


def test_post_relay_sends_data_to_the_path_with_its_query(guarded, payroll):
    ws, token = guarded
    r = post(ws, "/v1/api/sendrequestpost", headers=token, json={"url": "empleado?cedula=12", "data": '{"a":1}'})
    assert (r.status_code, r.json()) == (200, {"ruta": "/empleado?cedula=12"})
    [sent] = payroll.requests
    assert (sent["method"], sent["body"]) == ("POST", b'{"a":1}')
    assert sent["headers"]["Content-Type"] == "application/json; charset=UTF-8"


def test_post_relay_goes_on_after_a_body_that_is_not_json(guarded, payroll, start_talorad):
    ws, token = guarded
    r = post(ws, "/v1/api/sendrequestpost", headers=token, data=b"no es json")
    assert (r.status_code, r.json()) == (200, {"ruta": "/"})
    assert payroll.requests[0]["method"] == "POST"


def test_detail_route_calls_dtdirectiva_and_always_answers_200(guarded, payroll):
    ws, token = guarded
    r = get(ws, "/v1/api/nomina/directiva/detalle/7", headers=token)
    assert (r.status_code, r.json()) == (200, {"ruta": "/dtdirectiva/7"})


def test_guarded_image_relay(guarded, payroll):
    ws, token = guarded
    payroll.answers["/foto"] = (200, "text/plain", PNG)
    r = post(ws, "/v1/api/sendrequestpost-img", headers=token, json={"url": payroll.base + "foto", "data": "x"})
    assert (r.status_code, r.headers["Content-Type"], r.content) == (200, "image/png", PNG)
    assert payroll.requests[0]["body"] == b""


def test_relays_refuse_a_path_that_leaves_the_payroll_host(bridge, payroll, start_talorad, login):
    # Without the trailing slash the client's text would turn the base into user:password@another-host.
    bridge.set_ini("nomina", "host_nomina", f"http://127.0.0.1:{payroll.port}")
    start_talorad(bridge, wait_https=True)
    token = login(bridge)
    refused = "Dirección rechazada: la ruta no puede cambiar el esquema, el host ni el puerto de la dirección base"
    r = get(bridge, f"/v1/api/sendrequestget/@127.0.0.2:{payroll.port}/x", headers=token)
    assert (r.status_code, r.text) == (403, refused)
    r = post(bridge, "/v1/api/sendrequestpost", headers=token, json={"url": "@localhost/x", "data": "{}"})
    assert (r.status_code, r.text) == (403, refused)
    r = get(bridge, "/v1/api/nomina/directiva/detalle/7", headers=token)
    assert (r.status_code, r.content) == (200, b"")
    assert payroll.requests == []
    # A path that starts with its own slash stays below the base.
    assert get(bridge, "/v1/api/sendrequestget/%2Fa", headers=token).status_code == 200


def test_detail_route_logs_an_unreachable_host_and_answers_200(workspace, start_talorad, login):
    workspace.set_ini("nomina", "host_nomina", f"http://127.0.0.1:{free_port()}/")
    no_database(workspace)
    d = start_talorad(workspace, wait_https=True)
    token = login(workspace)
    r = get(workspace, "/v1/api/nomina/directiva/detalle/7", headers=token)
    assert (r.status_code, r.content) == (200, b"")
    assert any(m.startswith('Get "http://127.0.0.1:') and "/dtdirectiva/7" in m for m in d.log_messages("system"))
