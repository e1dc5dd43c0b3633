"""Listeners, routers, static sites and the common headers, over real
sockets (plain HTTP and TLS)."""
import http.client
import socket
import ssl
import subprocess

import pytest
import requests
import urllib3

from harness import Talorad, connection_list_text

urllib3.disable_warnings()

COMMON_HEADERS = [
    ("Content-Type", "application/json"),
    ("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE"),
    ("Access-Control-Allow-Credentials", "true"),
    ("Access-Control-Allow-Headers",
     "Origin, Content-Type, Authorization, Content-Length, X-Requested-With, Host, Accept-Encoding, Referer, "
     "Accept, Content-Disposition, Content-Range, Content-Disposition, Content-Description, X-CSRF-Token"),
    ("Content-Security-Policy", "default-src 'self'"),
    ("X-Xss-Protection", "1; mode=block"),
    ("Strict-Transport-Security", "max-age=63072000; includeSubDomains"),
]


@pytest.fixture
def site(workspace):
    """A workspace with files in every static site and a connection list
    that opens nothing, so start-up is quick without any database."""
    w = workspace.path
    (w / "public_web/www/index.html").write_text("<html>www</html>")
    (w / "public_web/www/a.css").write_text("body{}")
    (w / "public_web/consola/index.html").write_text("<html>consola</html>")
    (w / "public_web/consola/sub").mkdir()
    (w / "public_web/consola/etc").write_text("inside consola")
    (w / "public_web/err/x.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 16)
    (w / "hostsite").mkdir()
    (w / "hostsite/a.css").write_text("host{}")
    workspace.set_ini("hosts", "h.example", str(w / "hostsite"))
    workspace.write_connections_text(connection_list_text([{"id": "P", "driver": "puenteurl"}]))
    return workspace


def raw_request(port, request, use_tls=True):
    """Sends raw request bytes and returns the whole answer (one request)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    if use_tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        sock = ctx.wrap_socket(sock)
    with sock:
        sock.sendall(request)
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
    return data


def header_list(raw):
    head = raw.split(b"\r\n\r\n", 1)[0].decode()
    return [tuple(line.split(": ", 1)) for line in head.split("\r\n")[1:]]


def test_static_sites_and_catch_all(site, start_talorad):
    d = start_talorad(site, wait_https=True)
    base = f"https://127.0.0.1:{site.ports['https_app']}"
    r = requests.get(base + "/", verify=False)
    assert (r.status_code, r.text) == (200, "<html>www</html>")
    for path in ("/consola/", "/consola"):
        r = requests.get(base + path, verify=False, allow_redirects=False)
        assert (r.status_code, r.text) == (200, "<html>consola</html>"), path
    r = requests.get(base + "/consola/sub", verify=False, allow_redirects=False)
    assert r.status_code == 301 and r.headers["Location"] == "sub/"
    r = requests.get(base + "/cdn/x.png", verify=False)
    assert r.status_code == 200 and r.headers["Content-Type"] == "image/png"
    # per-host site, whatever the port; other hosts get the default site
    r = requests.get(base + "/a.css", headers={"Host": "h.example:9999"}, verify=False)
    assert r.text == "host{}"
    r = requests.get(base + "/a.css", headers={"Host": "other.example"}, verify=False)
    assert r.text == "body{}"
    # no route: GET looks for a file, other methods meet the GET/POST site
    r = requests.get(base + "/v1/api/no-such-route", verify=False)
    assert (r.status_code, r.text) == (404, "404 page not found\n")
    r = requests.delete(base + "/v1/api/no-such-route", verify=False)
    assert (r.status_code, r.content) == (405, b"")
    r = requests.request("TRACE", base + "/x", verify=False)
    assert (r.status_code, r.content) == (405, b"")
    assert d.proc.poll() is None


def test_options_root_sends_exactly_the_common_headers(site, start_talorad):
    start_talorad(site, wait_https=True)
    raw = raw_request(site.ports["https_app"], b"OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert raw.startswith(b"HTTP/1.1 200 OK\r\n")
    headers = header_list(raw)
    assert headers[:7] == COMMON_HEADERS
    assert [name for name, _ in headers[7:]] == ["Date", "Content-Length", "Connection"]
    assert raw.endswith(b"\r\n\r\n")


def test_uri_screening_refuses_with_409_and_logs(site, start_talorad):
    d = start_talorad(site, wait_https=True)
    raw = raw_request(site.ports["https_app"],
                      b"OPTIONS /?x=../../ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert raw.startswith(b"HTTP/1.1 409 Conflict\r\n")
    assert raw.endswith(b"\r\n\r\nI Go it...")
    assert "Access-Control-Allow-Methods" not in dict(header_list(raw))
    assert d.log_messages("system")[-1] == "LFIi /?x=../../"
    # the encoded null byte and anything with php in it
    for target in (b"/?a=%00", b"/?f=index.php"):
        raw = raw_request(site.ports["https_app"], b"OPTIONS " + target + b" HTTP/1.1\r\nHost: x\r\n"
                          b"Connection: close\r\n\r\n")
        assert raw.startswith(b"HTTP/1.1 409"), target
    raw = raw_request(site.ports["https_app"], b"OPTIONS /?c=system( HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert raw.startswith(b"HTTP/1.1 200")


def test_paths_never_leave_the_site(site, start_talorad):
    start_talorad(site, wait_https=True)
    raw = raw_request(site.ports["https_app"],
                      b"GET /consola/../../etc HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert raw.endswith(b"inside consola")


def test_plain_http_and_websocket_listener(site, start_talorad):
    start_talorad(site, wait_https=True)
    r = requests.get(f"http://127.0.0.1:{site.ports['http_app']}/")
    assert r.text == "<html>www</html>"
    chat = f"https://127.0.0.1:{site.ports['https_chat']}"
    r = requests.get(chat + "//ws", verify=False, allow_redirects=False)
    assert r.status_code == 301 and r.headers["Location"] == "/ws"
    assert requests.get(chat + "/", verify=False).status_code == 404


def test_tls_below_1_3_is_refused(site, start_talorad):
    start_talorad(site, wait_https=True)
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    with pytest.raises(ssl.SSLError):
        with socket.create_connection(("127.0.0.1", site.ports["https_app"]), timeout=10) as s:
            with ctx.wrap_socket(s):
                pass


def test_listener_rows_in_order(site, start_talorad):
    site.set_ini("globals", "server_dev", "true")
    d = start_talorad(site, wait_https=True)
    rows = d.status_rows()
    listeners = [r for r in rows if r[0] in ("http", "https.chat", "https.dev", "php-cgi", "https")]
    p = site.ports
    assert listeners == [
        ["http", f"Puerto:{p['http_app']}", "Servidor produccion", "OK"],
        ["https.chat", f"Puerto:{p['https_chat']}", "Websocket de conexiones", "OK"],
        ["https.dev", f"Puerto:{p['https_dev']}", "Servidor de desarrollo", "OK"],
        ["https", f"Puerto:{p['https_app']}", "Servidor seguro", "OK"],
    ]
    assert rows[:4] == listeners  # listener rows come first
    # the development listener serves the main router with signature/talora.app.*
    r = requests.get(f"https://127.0.0.1:{p['https_dev']}/", verify=False)
    assert r.text == "<html>www</html>"


def test_without_plain_http_there_is_no_http_row(site, start_talorad):
    site.set_ini("globals", "server_http", "no")
    d = start_talorad(site, wait_https=True)
    assert all(r[0] != "http" for r in d.status_rows())
    with pytest.raises(requests.ConnectionError):
        requests.get(f"http://127.0.0.1:{site.ports['http_app']}/", timeout=2)


def test_https_port_taken_ends_the_process(site, talorad_bin):
    with socket.socket(socket.AF_INET6) as holder:
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the port is reserved by the harness
        holder.bind(("::", site.ports["https_app"]))
        holder.listen()
        d = Talorad(site)
        d.start(wait=False)
        assert d.wait_exit(timeout=60) == 1
        out = d.stdout()
        assert "Talora Server 1.0.1-9b0ac3a" in out and d.status_rows() is not None
        assert "address already in use" in d.stderr()


def test_plain_http_port_taken_keeps_running(site, start_talorad):
    with socket.socket(socket.AF_INET6) as holder:
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the port is reserved by the harness
        holder.bind(("::", site.ports["http_app"]))
        holder.listen()
        d = start_talorad(site, wait_https=True)
        assert ["http", f"Puerto:{site.ports['http_app']}", "Servidor produccion", "OK"] in d.status_rows()
        r = requests.get(f"https://127.0.0.1:{site.ports['https_app']}/", verify=False)
        assert r.status_code == 200 and d.proc.poll() is None
