/*
 * Exercises Listener end to end through TestServer and raw clients. It covers response order on
 * one connection, worker concurrency, keep-alive rules, request fields, error answers to malformed
 * input, body limits and spilling to temporary files, timeouts, TLS, start errors and stopping,
 * form parsing, and handing a connection over to a WebSocket. echo_router's handlers write back
 * what the server parsed, so checks compare plain strings. open_temporary_files lets tests show
 * that a spilled body exists while a handler runs and is released afterwards.
 */
#include "platform/http/listener.hpp"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/taken_connection.hpp"
#include "test_support.hpp"

namespace talora::http {
namespace {

using test::Client;
using test::TestServer;

// Temporary files the process still holds open (unnamed ones show as deleted).
int open_temporary_files() {
    // The count covers every deleted file the process holds open, not only request bodies, so
    // tests compare before and after rather than absolute values.
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d)) {
        char link[512];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate the buffer, so the returned length bounds the view. The
        // entries . and .. are not links, so readlink returns -1 for them and len > 0 skips them.
        const ssize_t len = ::readlink(path.c_str(), link, sizeof link - 1);
        if (len > 0 && std::string_view(link, static_cast<std::size_t>(len)).ends_with("(deleted)")) ++n;
    }
    ::closedir(d);
    return n;
}

std::shared_ptr<Router> echo_router() {
    auto r = std::make_shared<Router>();
    // Answers "<target>" after sleeping the milliseconds named by ?ms=.
    EXPECT_FALSE(r->add({.path = "/sleep", .handler = [](ResponseWriter& w, Request& req) {
                             // std::stoi throws when ms is missing or not a number, so every
                             // request to /sleep passes ?ms=.
                             std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(req.query_value("ms")))));
                             // Writing the target, query included, lets the pipelining test tell
                             // the four answers apart.
                             w.write(req.target);
                         }}));
    EXPECT_FALSE(r->add({.path = "/info", .handler = [](ResponseWriter& w, Request& req) {
                             // The fields are joined with | in a fixed order: method, target,
                             // path, raw query, host, TLS flag, body size, and whether the body
                             // stayed in memory. Later expected strings follow this order.
                             w.write(req.method + "|" + req.target + "|" + req.path + "|" + req.raw_query + "|" + req.host +
                                     "|" + (req.tls ? "tls" : "plain") + "|" + std::to_string(req.body.size()) + "|" +
                                     (req.body.in_memory() ? "memory" : "file"));
                         }}));
    EXPECT_FALSE(r->add({.path = "/remote", .handler = [](ResponseWriter& w, Request& req) { w.write(req.remote_address); }}));
    EXPECT_FALSE(r->add({.path = "/echo", .handler = [](ResponseWriter& w, Request& req) { w.write(req.body.view()); }}));
    return r;
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
    TestServer server(echo_router());
    auto c = server.client();
    // All four requests go out in one send. The first sleeps 300 ms and the second 0 ms, so
    // answers arriving in send order show that responses are ordered by arrival, not by which
    // handler finishes first.
    c.send("GET /sleep?ms=300 HTTP/1.1\r\nHost: a\r\n\r\n"
           "GET /sleep?ms=0 HTTP/1.1\r\nHost: a\r\n\r\n"
           "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nxyz"
           "GET /sleep?ms=100 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.read().body, "/sleep?ms=300");
    EXPECT_EQ(c.read().body, "/sleep?ms=0");
    EXPECT_EQ(c.read().body, "xyz");
    EXPECT_EQ(c.read().body, "/sleep?ms=100");
    // After four answers the HTTP/1.1 connection is expected to still be open.
    EXPECT_FALSE(c.closed_by_server(0));
}

TEST(Server, SlowHandlersDoNotStallOthers) {
    // The slow handler holds its worker until the test opens the gate, which
    // it does only after the other request was answered; a stalled server
    // would answer that one only after the gate's own time limit.
    std::promise<void> entered, gate;
    // The future is shared so the handler can hold its own copy while the test keeps the promise
    // that opens the gate.
    auto opened = gate.get_future().share();
    auto router = echo_router();
    ASSERT_FALSE(router->add({.path = "/gate", .handler = [&entered, opened](ResponseWriter& w, Request&) {
                                  // This tells the test that the slow request now occupies a
                                  // worker, so the fast request sent next really overlaps it.
                                  entered.set_value();
                                  // The 30 s bound keeps a stalled server from hanging the test
                                  // forever. In that case the reply "timed out" fails the last
                                  // check.
                                  const bool released = opened.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
                                  w.write(released ? "released" : "timed out");
                              }}));
    TestServer server(router);
    auto slow = server.client();
    slow.send("GET /gate HTTP/1.1\r\nHost: a\r\n\r\n");
    entered.get_future().wait();
    EXPECT_EQ(server.get("/sleep?ms=0").status, 200);
    gate.set_value();
    EXPECT_EQ(slow.read().body, "released");
}

TEST(Server, ConnectionPersistence) {
    TestServer server(echo_router());
    {  // HTTP/1.0 closes unless asked to keep alive
        auto c = server.client();
        // No Host header is sent. An HTTP/1.0 request is accepted without one, unlike the HTTP/1.1
        // case in MalformedRequests that gets 400.
        c.send("GET /info HTTP/1.0\r\n\r\n");
        const auto res = c.read();
        EXPECT_EQ(res.status_line, "HTTP/1.0 200 OK");
        EXPECT_EQ(res.header("Connection"), "close");
        EXPECT_TRUE(c.closed_by_server());
    }
    {
        auto c = server.client();
        c.send("GET /info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        // A 1.0 client that asks to keep alive gets the token echoed back and can send a second
        // request on the same socket.
        EXPECT_EQ(c.read().header("Connection"), "keep-alive");
        c.send("GET /info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(c.read().status, 200);
    }
    {  // HTTP/1.1 keeps alive unless told to close
        auto c = server.client();
        const auto res = c.request("GET", "/info", "Connection: close\r\n");
        EXPECT_EQ(res.header("Connection"), "close");
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST(Server, RequestFields) {
    TestServer server(echo_router());
    auto c = server.client();
    // path drops the query, while target and raw_query keep the %20 escape exactly as sent.
    EXPECT_EQ(c.request("GET", "/info?a=%20b&c").body, "GET|/info?a=%20b&c|/info|a=%20b&c|localhost|plain|0|memory");
    // With an absolute-form target, the host and path come from the URL rather than the Host
    // header, and target keeps the full text.
    c.send("GET http://other.example:81/info?x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(c.read().body, "GET|http://other.example:81/info?x|/info|x|other.example:81|plain|0|memory");
    const auto remote = c.request("GET", "/remote").body;
    // Only the address part is fixed, because the port is the client's ephemeral one.
    EXPECT_TRUE(remote.starts_with("127.0.0.1:")) << remote;
}

TEST(Server, MalformedRequests) {
    TestServer server(echo_router());
    struct Case {
        std::string raw;
        int status;
    };
    // Each case uses a fresh connection, because every error answer is expected to close it.
    const std::vector<Case> cases = {
        {"GET /info HTTP/1.1\r\n\r\n", 400},                               // no Host
        {"GET /info HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},        // two Hosts
        {"GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},                   // bad escape
        {"GET info HTTP/1.1\r\nHost: a\r\n\r\n", 400},                    // not a path
        {"NOT A REQUEST\r\n\r\n", 400},
        {"GET /info HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET /info HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(1100000, 'x') + "\r\n\r\n", 431},
        // One field longer than the header store holds, inside the header limit.
        {"GET /info HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", 431},
        {"GET /info HTTP/1.1\r\nHost: a\r\n" + std::string(70000, 'X') + ": x\r\n\r\n", 431},
    };
    for (const auto& tc : cases) {
        auto c = server.client();
        c.send(tc.raw);
        const auto res = c.read();
        // Only the first 40 bytes go into the failure message, which keeps the megabyte-sized
        // cases readable.
        EXPECT_EQ(res.status, tc.status) << tc.raw.substr(0, 40);
        EXPECT_EQ(res.header("Connection"), "close");
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST(Server, BodyLimitsAndSpilling) {
    ListenerConfig config;
    // The limits here are 1 << 20 = 1048576 body bytes in total, of which at most 64 << 10 = 65536
    // are held in memory before spilling to a file.
    config.max_body_bytes = 1 << 20;
    config.memory_body_bytes = 64 << 10;
    TestServer server(echo_router(), config);

    {  // announced too large: refused before the body is read
        auto c = server.client();
        // 1048577 is one byte over max_body_bytes. No body follows, so the 413 must come from the
        // announced length alone.
        c.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1048577\r\n\r\n");
        const auto res = c.read();
        EXPECT_EQ(res.status, 413);
        EXPECT_EQ(res.body, "413 Request Entity Too Large\n");
        EXPECT_TRUE(c.closed_by_server());
    }
    {  // chunked past the limit
        auto c = server.client();
        c.send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk(256 << 10, 'z');
        // The chunk size 40000 is hex for 262144, the length of chunk. Four chunks reach exactly
        // 1048576 bytes, so the fifth pushes the total past the limit.
        for (int i = 0; i < 5; ++i) c.send("40000\r\n" + chunk + "\r\n");
        EXPECT_EQ(c.read().status, 413);
    }
    {  // a body over the memory limit goes to a temporary file, gone afterwards
        const int before = open_temporary_files();
        auto c = server.client();
        // 200 << 10 = 204800 bytes is above the 65536 memory limit, so /info reports a file body
        // of that size.
        const std::string body(200 << 10, 'b');
        const auto info = c.request("POST", "/info", {}, body);
        EXPECT_EQ(info.body, "POST|/info|/info||localhost|plain|204800|file");
        // Comparing with EXPECT_TRUE rather than EXPECT_EQ avoids printing both 204800-byte
        // strings if they differ.
        EXPECT_TRUE(c.request("POST", "/echo", {}, body).body == body);
        // The count returning to its earlier value shows the spill file is closed once the
        // requests finish.
        EXPECT_EQ(open_temporary_files(), before);
    }
    {  // chunked bodies are joined
        auto c = server.client();
        // Chunks of 3 and 2 bytes are followed by the zero-length last chunk, so the handler sees
        // one 5-byte body.
        c.send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
        EXPECT_EQ(c.read().body, "abcde");
    }
}

TEST(Server, ExpectContinue) {
    TestServer server(echo_router());
    auto c = server.client();
    // The four body bytes are held back until the interim 100 response has been read on its own.
    // Only then is the final answer read.
    c.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.read().status, 100);
    c.send("data");
    EXPECT_EQ(c.read().body, "data");
}

TEST(Server, ReadTimeoutClosesIdleAndSlowConnections) {
    ListenerConfig config;
    config.read_timeout = std::chrono::seconds(1);
    TestServer server(echo_router(), config);
    auto idle = server.client();
    auto partial = server.client();
    // Neither client completes a request within the 1 s read timeout: one sends nothing and the
    // other stops in mid-header. Both are expected to be closed.
    partial.send("GET /info HTTP/1.1\r\nHo");
    EXPECT_TRUE(idle.closed_by_server(10));
    EXPECT_TRUE(partial.closed_by_server(10));
}

TEST(Server, WriteTimeoutCoversTheHandler) {
    ListenerConfig config;
    config.write_timeout = std::chrono::seconds(1);
    TestServer server(echo_router(), config);
    auto c = server.client();
    // The handler sleeps 1500 ms against a 1 s write timeout, so the timeout has to be running
    // while the handler is still working.
    c.send("GET /sleep?ms=1500 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.read().status, 0);  // closed without an answer
    // A fresh request afterwards shows that the server keeps serving after dropping the timed-out
    // connection.
    EXPECT_EQ(server.get("/sleep?ms=0").status, 200);
}

TEST(Server, Tls) {
    ListenerConfig config;
    config.tls = test::test_certificate();
    TestServer server(echo_router(), config);
    auto c = Client::connect(server.port(), true);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.request("GET", "/info").body, "GET|/info|/info||localhost|tls|0|memory");
    EXPECT_EQ(c.request("POST", "/echo", {}, "over tls").body, "over tls");

    // A client connecting with TLS1_2_VERSION is expected to fail, so the listener refuses that
    // protocol version.
    auto old = Client::connect(server.port(), true, TLS1_2_VERSION);
    EXPECT_FALSE(old.ok());
}

TEST(Server, StartErrors) {
    auto router = echo_router();
    // Port 0 makes start pick a free port, which port() then reports. start returns a false value
    // on success.
    Listener first({.address = "127.0.0.1:0", .router = router});
    ASSERT_FALSE(first.start());
    Listener same_port({.address = "127.0.0.1:" + std::to_string(first.port()), .router = router});
    // A second listener on the same port must fail, and its error message must mention bind.
    const auto busy = same_port.start();
    ASSERT_TRUE(busy);
    EXPECT_NE(busy->message.find("bind"), std::string::npos) << busy->message;

    test::TempDir dir;
    // Each misconfiguration must make start return an error rather than serve. The cases are a PEM
    // file that is not a certificate, used as both cert and key, a key path that does not exist,
    // and a port given as a name rather than a number.
    const auto junk = dir.write("junk.pem", "not a certificate");
    Listener bad_cert({.address = "127.0.0.1:0", .tls = TlsFiles{junk.string(), junk.string()}, .router = router});
    EXPECT_TRUE(bad_cert.start());
    Listener missing_key({.address = "127.0.0.1:0",
                          .tls = TlsFiles{test::test_certificate().cert_file, (dir.path() / "none").string()},
                          .router = router});
    EXPECT_TRUE(missing_key.start());
    Listener bad_port({.address = ":http", .router = router});
    EXPECT_TRUE(bad_port.start());
}

TEST(Server, ServeReturnsWhenStopped) {
    Listener listener({.address = "127.0.0.1:0", .router = echo_router()});
    std::atomic<bool> returned{false};
    // result starts as an error, so the final check fails if serve never assigns it.
    Status result = Error{"not yet"};
    // serve blocks on its own thread until stop. returned is atomic because it is written there
    // and read here, and join makes the write to result visible before it is checked.
    std::thread t([&] {
        result = listener.serve();
        returned = true;
    });
    while (listener.port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Client::connect(listener.port()).request("GET", "/info").status, 200);
    EXPECT_FALSE(returned);
    listener.stop();
    t.join();
    EXPECT_FALSE(result);
}

TEST(Server, AllAddressesWithEphemeralPort) {
    // The address ":" gives neither host nor port, so the listener binds all addresses on an
    // ephemeral port. IPv4 loopback must connect, while IPv6 is checked only where ::1 accepts a
    // connection, and its remote address is expected in brackets.
    TestServer server(echo_router(), {.address = ":"});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(Client::connect(server.port(), false, 0, "127.0.0.1").request("GET", "/info").status, 200);
    auto v6 = Client::connect(server.port(), false, 0, "::1");
    if (v6.ok()) {
        EXPECT_EQ(v6.request("GET", "/remote").body.substr(0, 6), "[::1]:");
    }
}

TEST(Server, FormsFromQueryAndUrlencodedBody) {
    auto r = std::make_shared<Router>();
    ASSERT_FALSE(r->add({.path = "/form", .handler = [](ResponseWriter& w, Request& req) {
                             // form_value gives the first value for a key, and form().all gives
                             // every value.
                             std::string out = std::string(req.form_value("a")) + "|" + std::string(req.form_value("c"));
                             for (auto v : req.form().all("a")) out += "|" + std::string(v);
                             w.write(out);
                         }}));
    TestServer server(r);
    auto c = server.client();
    // a comes from the body first, + decodes to a space, and c exists only in the query. all("a")
    // lists both body values before both query values. The malformed x=%zz does not stop the rest
    // from parsing.
    EXPECT_EQ(c.request("POST", "/form?a=q1&c=q%203&a=q2", "Content-Type: application/x-www-form-urlencoded\r\n",
                        "a=b+1&x=%zz&a=b2")
                  .body,
              "b 1|q 3|b 1|b2|q1|q2");
    // Other methods and types keep to the query.
    EXPECT_EQ(c.request("GET", "/form?a=q", "Content-Type: application/x-www-form-urlencoded\r\n", "a=b").body, "q||q");
    // A text/plain body is likewise left unparsed, so c is empty and only the query value of a
    // remains.
    EXPECT_EQ(c.request("POST", "/form?a=q", "Content-Type: text/plain\r\n", "a=b").body, "q||q");
}

TEST(Server, MultipartFormWithFileOnDisk) {
    // The file part is 300 << 10 = 307200 bytes, above the 64 KiB memory limit set below.
    const std::string file_bytes(300 << 10, 'F');
    const std::string boundary = "XyZ-boundary";
    // The body has a preamble before the first boundary, then a plain field, then two file parts
    // under one field name. The first of these has a path in its filename and its own
    // Content-Type. A final field precedes the closing boundary ending in --.
    std::string body = "preamble\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"identificador\"\r\n\r\nabc\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"archivos\"; filename=\"C/dir/big.pdf\"\r\n"
                       "Content-Type: application/pdf\r\n\r\n" +
                       file_bytes + "\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"archivos\"; filename=\"small.txt\"\r\n\r\n"
                       "tiny\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"return\"\r\n\r\ntrue\r\n--" + boundary + "--\r\n";
    std::atomic<int> temporaries_during{-1};
    auto r = std::make_shared<Router>();
    ASSERT_FALSE(r->add({.path = "/upload", .handler = [&](ResponseWriter& w, Request& req) {
                             // Any parse error, under a 32 << 20 byte limit, becomes a 403
                             // carrying the error message, which the failure cases below rely on.
                             if (auto err = req.parse_multipart_form(32 << 20)) {
                                 w.write_header(403);
                                 w.write(err->message);
                                 return;
                             }
                             // The count is taken while the parsed form is alive, so comparing it
                             // with the count taken before the request shows that temporaries
                             // existed.
                             temporaries_during = open_temporary_files();
                             const auto* form = req.multipart_form();
                             // identificador and return come from both the multipart fields and
                             // the query, while q exists only in the query. The expected
                             // abc|true|9 shows multipart fields winning while query-only keys
                             // still resolve.
                             std::string out = std::string(req.form_value("identificador")) + "|" +
                                               std::string(req.form_value("return")) + "|" +
                                               std::string(req.form_value("q"));
                             for (const auto& f : form->files) {
                                 out += "|" + f.field + ":" + f.filename + ":" + std::to_string(f.size()) + ":" +
                                        (f.in_memory ? "memory" : "disk") + ":" +
                                        std::string(f.headers.get("Content-Type"));
                             }
                             // form_file returns the first file for the field, here big.pdf, and
                             // its content is compared with a freshly built 307200-byte string.
                             const auto* first = req.form_file("archivos");
                             out += first && first->content == std::string_view(std::string(300 << 10, 'F')) ? "|same"
                                                                                                             : "|differs";
                             w.write(out);
                         }}));
    ListenerConfig config;
    config.memory_body_bytes = 64 << 10;
    TestServer server(r, config);
    auto c = server.client();
    const int before = open_temporary_files();
    const auto res = c.request("POST", "/upload?identificador=fromquery&q=9",
                               "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
    EXPECT_EQ(res.status, 200);
    // C/dir/big.pdf is reported as big.pdf. Both files are expected on disk, and small.txt, which
    // had no Content-Type, reports an empty one.
    EXPECT_EQ(res.body,
              "abc|true|9|archivos:big.pdf:307200:disk:application/pdf|archivos:small.txt:4:disk:|same");
    // temporaries_during is atomic because a server thread writes it and the test thread reads it.
    // Its initial value of -1 fails the comparison if the handler never ran.
    EXPECT_GT(temporaries_during.load(), before);
    EXPECT_EQ(open_temporary_files(), before);

    // Not multipart, or cut short: an error, and no crash.
    EXPECT_EQ(c.request("POST", "/upload", "Content-Type: text/plain\r\n", "x").status, 403);
    EXPECT_EQ(c.request("POST", "/upload", "Content-Type: multipart/form-data; boundary=b\r\n",
                        "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end")
                  .status,
              403);
}

TEST(Server, MultipartSmallBodyStaysInMemory) {
    auto r = std::make_shared<Router>();
    ASSERT_FALSE(r->add({.path = "/upload", .handler = [](ResponseWriter& w, Request& req) {
                             const auto* f = req.form_file("doc");
                             w.write(f ? f->filename + ":" + std::string(f->content) + ":" + (f->in_memory ? "memory" : "disk")
                                       : "none");
                         }}));
    TestServer server(r);
    // This body uses bare LF line ends and a filename* parameter in the RFC 5987 form. The
    // expected filename is its percent-decoded UTF-8 bytes.
    const std::string body =
        "--b\nContent-Disposition: form-data; name=\"doc\"; filename*=UTF-8''%C3%B1and%C3%BA.txt\n\nhola\n--b--\n";
    auto c = server.client();
    // The boundary is quoted in Content-Type, and with the default memory limit the four-byte part
    // stays in memory.
    EXPECT_EQ(c.request("POST", "/upload", "Content-Type: multipart/form-data; boundary=\"b\"\r\n", body).body,
              "\xC3\xB1" "and\xC3\xBA.txt:hola:memory");
}

// The hand-over to a protocol of its own: a WebSocket echo on a thread.
template <class Stream>
void websocket_echo(Stream stream, boost::beast::http::request<boost::beast::http::empty_body> request) {
    // Owns the handed-over stream and accepts the upgrade using the original request, since those
    // bytes were already read. It echoes one message as text, then closes normally. Any exception
    // propagates to the caller.
    boost::beast::websocket::stream<Stream> ws(std::move(stream));
    ws.accept(request);
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    ws.text(true);
    ws.write(buffer.data());
    ws.close(boost::beast::websocket::close_code::normal);
}

std::shared_ptr<Router> websocket_router() {
    // Clean-path mode is used, yet /ws?access_token=t is already clean and must reach the handler,
    // query kept, without a redirect.
    auto r = std::make_shared<Router>(PathPolicy::redirect_to_clean);
    EXPECT_FALSE(r->add({.path = "/ws", .handler = [](ResponseWriter& w, Request&) {
                             // take_over is expected to succeed once per request. A second call
                             // returns an empty value.
                             auto taken = w.take_over();
                             if (!taken) return;
                             EXPECT_FALSE(w.take_over());
                             // The thread takes ownership of the TakenConnection so the handler
                             // can return at once while the socket lives on. The stream is a
                             // variant of plain and TLS, and the catch keeps an exception from
                             // terminating the detached thread.
                             std::thread([t = std::move(taken)]() mutable {
                                 try {
                                     if (auto* plain = std::get_if<TakenConnection::PlainStream>(&t->stream)) {
                                         websocket_echo(std::move(*plain), t->request);
                                     } else {
                                         websocket_echo(std::move(std::get<TakenConnection::TlsStream>(t->stream)),
                                                        t->request);
                                     }
                                 } catch (const std::exception&) {
                                 }
                             }).detach();
                         }}));
    return r;
}

TEST(Server, TakeOverForWebSocket) {
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    // The same exchange runs over plain TCP and over TLS. For TLS, the handshake runs on
    // next_layer before the WebSocket handshake.
    for (bool tls : {false, true}) {
        ListenerConfig config;
        if (tls) config.tls = test::test_certificate();
        TestServer server(websocket_router(), config);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        std::string reply;
        if (tls) {
            asio::ssl::context ctx(asio::ssl::context::tls_client);
            beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws(std::move(socket), ctx);
            ws.next_layer().handshake(asio::ssl::stream_base::client);
            ws.handshake("localhost", "/ws?access_token=t");
            ws.write(asio::buffer(std::string("hola")));
            beast::flat_buffer buffer;
            ws.read(buffer);
            reply = beast::buffers_to_string(buffer.data());
        } else {
            beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
            ws.handshake("localhost", "/ws");
            ws.write(asio::buffer(std::string("hola")));
            beast::flat_buffer buffer;
            ws.read(buffer);
            reply = beast::buffers_to_string(buffer.data());
        }
        EXPECT_EQ(reply, "hola") << "tls " << tls;
    }
}

}  // namespace
}  // namespace talora::http
