// A static site server for comparing the file server with nginx: a router
// shaped like the main one (60 API routes first, then the site), the site's
// route on the I/O threads (or on the worker pool with "workers").
//   static_server <directory> <port> [workers]
#include <cstdio>
#include <string>

#include "platform/http/file_server.hpp"
#include "platform/http/listener.hpp"

using namespace talora::http;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <directory> <port> [workers]\n", argv[0]);
        return 2;
    }
    const bool on_workers = argc > 3 && std::string(argv[3]) == "workers";
    auto router = std::make_shared<Router>();
    for (int i = 0; i < 60; ++i) {
        (void)router->add({.path = "/v1/api/route" + std::to_string(i) + ":{id}",
                           .methods = {"GET"},
                           .handler = [](ResponseWriter& w, Request&) { w.write("{}"); }});
    }
    (void)router->add({.path = "/",
                       .prefix = true,
                       .methods = {"GET", "POST"},
                       .handler = file_server(argv[1], "/"),
                       .on_io_thread = !on_workers});
    Listener listener({.address = std::string(":") + argv[2],
                       .read_timeout = std::chrono::seconds(180),
                       .write_timeout = std::chrono::seconds(180),
                       .router = router});
    if (auto err = listener.serve()) std::fprintf(stderr, "%s\n", err->message.c_str());
    return 1;
}
