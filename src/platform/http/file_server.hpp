#pragma once
// Static files with the behaviour of Go's
// http.StripPrefix(prefix, http.FileServer(http.Dir(directory))):
//  - the prefix is removed from the decoded and the raw path (404 when
//    either lacks it); a remainder without a leading "/" gets one;
//  - the path is cleaned as rooted at the site directory, so ".." never
//    climbs above it; symbolic links that lead outside are refused as well;
//  - a directory without a trailing slash is redirected (301) to "name/",
//    a path ending in "/index.html" to "./", a file path with a trailing
//    slash to "../name" (the query is kept);
//  - a directory answers with its index.html, else with a listing;
//  - Content-Type by extension (type_by_extension), else by sniffing;
//    Last-Modified, conditional requests and byte ranges as Go's
//    http.ServeContent (206, multipart/byteranges, 416);
//  - missing files 404 "404 page not found", unreadable ones 403
//    "403 Forbidden", other failures 500; special files (pipes, devices)
//    count as unreadable.
// Files are opened on every request and streamed, never held whole; the
// site directory itself is reopened at most once a second.
// The handler never waits on anything but the local disk, so its route may
// run on the I/O thread (Route::on_io_thread).
#include <string>

#include "platform/http/router.hpp"

namespace talora::http {

Handler file_server(std::string directory, std::string strip_prefix = {});

}  // namespace talora::http
