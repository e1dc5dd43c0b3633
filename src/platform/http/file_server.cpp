/*
 * Serves files and directory listings from a site directory as an HTTP handler. The handler strips
 * an optional prefix, cleans the URL path and opens the target relative to a descriptor of the
 * site directory that is reopened at most once a second, refusing resolutions that leave it
 * wherever openat2 works. Directory URLs first try their index.html; other directories get a
 * sorted HTML listing, and regular files go through serve_content. serve_content sets
 * Last-Modified, evaluates the conditional headers in a fixed order and picks a Content-Type by
 * extension or by sniffing. It then answers with the whole file, a single range or multipart byte
 * ranges, passing the shared file handle to send_file.
 */
#include "platform/http/file_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http/http_date.hpp"
#include "platform/http/mime_sniff.hpp"
#include "platform/http/mime_types.hpp"
#include "platform/http/url.hpp"

namespace talora::http {

namespace {

// ---- opening files inside the site ----------------------------------------

std::atomic<bool> openat2_missing{false};

// Opens `relative` (no leading slash, already cleaned) under the directory
// `root_fd`, refusing any resolution that leaves it. -1 with errno on failure.
int open_beneath(int root_fd, const std::string& relative) {
    // O_NONBLOCK keeps an open of a FIFO from blocking the I/O thread; after fstat, the caller
    // answers with 403 for anything that is neither a regular file nor a directory.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Once openat2 has been seen missing, every later call skips it; relaxed ordering is enough
    // because a stale read costs only one extra failing syscall.
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        // With RESOLVE_BENEATH the kernel fails with EXDEV when a ".." or a symlink would escape
        // root_fd, and error_for turns that into 404.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
        // Success and real failures are returned unchanged; only ENOSYS and EPERM are taken as
        // openat2 being unavailable.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // Kernels or sandboxes without openat2: the cleaned path alone keeps
        // requests inside the directory.
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    return ::openat(root_fd, relative.c_str(), flags);
}

// The site directory, opened at most once a second: opening it for every
// request was a quarter of a static answer's system calls. A directory that is
// replaced or removed is seen within that second, as when opened each time.
class SiteDirectory {
public:
    explicit SiteDirectory(std::string path) : path_(std::move(path)) {}

    // The open directory, or null with errno set.
    std::shared_ptr<const FileHandle> get() {
        const auto now = std::chrono::steady_clock::now();
        {
            const std::lock_guard lock(mutex_);
            if (fd_ && now - opened_ < std::chrono::seconds(1)) return fd_;
        }
        // O_PATH is enough because this descriptor only serves as the base of open_beneath and is
        // never read.
        const int raw = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (raw < 0) return nullptr;
        // Shared ownership lets requests still holding the previous descriptor finish with it; it
        // closes when its last holder lets go.
        auto fd = std::make_shared<const FileHandle>(raw);
        const std::lock_guard lock(mutex_);
        fd_ = fd;
        opened_ = now;
        return fd;
    }

private:
    const std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const FileHandle> fd_;
    // Time of the last successful open; it is ignored while fd_ is null, so the first call always
    // opens.
    std::chrono::steady_clock::time_point opened_{};
};

struct OpenError {
    int status;
    const char* text;
};

// Maps the errno of a failed open or fstat to a status and body; anything else, including the
// EINVAL used for names containing NUL, becomes 500.
OpenError error_for(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:  // the path would leave the site
        return {404, "404 page not found"};
    case EACCES:
    case EPERM:
        return {403, "403 Forbidden"};
    default:
        return {500, "500 Internal Server Error"};
    }
}

// ---- small helpers ---------------------------------------------------------

// Go's path.Base.
std::string_view base_of(std::string_view p) {
    // Trailing slashes are dropped before taking the last segment: "/a/b/" gives "b", "///" gives
    // "/", and an empty path gives ".".
    if (p.empty()) return ".";
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (p.empty()) return "/";
    return p;
}

// Go's filepath.Ext.
std::string_view extension_of(std::string_view name) {
    // Scans backwards for the last dot within the final segment: "x.tar.gz" gives ".gz", while
    // "a.b/c" gives an empty view.
    for (std::size_t i = name.size(); i > 0; --i) {
        if (name[i - 1] == '/') break;
        if (name[i - 1] == '.') return name.substr(i - 1);
    }
    return {};
}

std::string number(std::uint64_t n) {
    // 24 bytes hold the 20 digits of the largest uint64, so to_chars cannot run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, end);
}

// The query string is carried over. The Location is relative, so /docs/index.html?x=1 is sent to
// "./?x=1".
void local_redirect(ResponseWriter& w, const Request& r, std::string location) {
    if (!r.raw_query.empty()) {
        location += '?';
        location += r.raw_query;
    }
    w.set_header("Location", location);
    w.write_header(301);
}

// Quotes are escaped as well, since the output is also placed inside href attribute values.
void html_escape(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
}

// ---- conditional requests (RFC 7232, in the order of its section 6) --------

enum class Cond { none, yes, no };

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// An entity tag at the start of `s` and the rest after it; empty tag when malformed.
std::pair<std::string_view, std::string_view> scan_etag(std::string_view s) {
    s = trim(s);
    // Accepts an optional W/ prefix and needs room for at least the two quotes; `W/"` alone is
    // malformed.
    std::size_t start = s.starts_with("W/") ? 2 : 0;
    if (s.size() - start < 2 || s[start] != '"') return {};
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
        // Inside the quotes only 0x21, 0x23 to 0x7E and bytes from 0x80 are allowed; a space or
        // control character makes the whole tag malformed.
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
    }
    return {};
}

// Strong comparison needs identical tags that are not weak; since the two are equal, checking a's
// first character covers both.
bool etag_strong_match(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

// Weak comparison ignores W/ on either side, so W/"x" matches "x".
bool etag_weak_match(std::string_view a, std::string_view b) {
    if (a.starts_with("W/")) a.remove_prefix(2);
    if (b.starts_with("W/")) b.remove_prefix(2);
    return a == b;
}

// Walks a list of entity tags; `on_tag` says whether a tag decides.
template <class OnTag>
std::optional<bool> scan_etag_list(std::string_view list, OnTag on_tag, bool star) {
    while (true) {
        list = trim(list);
        if (list.empty()) return std::nullopt;
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list.front() == '*') return star;
        auto [tag, rest] = scan_etag(list);
        if (tag.empty()) return std::nullopt;
        if (on_tag(tag)) return true;
        list = rest;
    }
}

Cond check_if_match(const ResponseWriter& w, const Request& r) {
    const auto im = r.headers.get("If-Match");
    if (im.empty()) return Cond::none;
    const auto etag = w.get_header("Etag");
    // An empty Etag never equals a scanned tag, so only "*" can satisfy If-Match then; every other
    // value leads to 412.
    auto found = scan_etag_list(im, [&](std::string_view t) { return etag_strong_match(t, etag); }, true);
    return found.value_or(false) ? Cond::yes : Cond::no;
}

Cond check_if_unmodified_since(const Request& r, std::int64_t mtime) {
    const auto ius = r.headers.get("If-Unmodified-Since");
    // A zero mtime counts as unknown, so the condition is ignored rather than compared.
    if (ius.empty() || mtime == 0) return Cond::none;
    const auto t = parse_http_date(ius);
    if (!t) return Cond::none;
    // Both values are whole seconds; mtime 100 against a date of 100 counts as unmodified.
    return mtime <= *t ? Cond::yes : Cond::no;
}

Cond check_if_none_match(const ResponseWriter& w, const Request& r) {
    const auto inm = r.headers.get("If-None-Match");
    if (inm.empty()) return Cond::none;
    const auto etag = w.get_header("Etag");
    // A match (or "*") means the condition is false.
    auto matched = scan_etag_list(inm, [&](std::string_view t) { return etag_weak_match(t, etag); }, true);
    // A malformed list gives nullopt, which counts as no match, so the request goes ahead.
    return matched.value_or(false) ? Cond::no : Cond::yes;
}

bool get_or_head(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

Cond check_if_modified_since(const Request& r, std::int64_t mtime) {
    // If-Modified-Since applies only to GET and HEAD; the answer is no (not modified) when mtime
    // is at or before the date.
    if (!get_or_head(r)) return Cond::none;
    const auto ims = r.headers.get("If-Modified-Since");
    if (ims.empty() || mtime == 0) return Cond::none;
    const auto t = parse_http_date(ims);
    if (!t) return Cond::none;
    return mtime <= *t ? Cond::no : Cond::yes;
}

// A value that parses as an entity tag is compared strongly; otherwise it must be a date equal to
// mtime to the second. A zero mtime or an unparsable date gives no, which discards the Range so
// the whole file is sent.
Cond check_if_range(const ResponseWriter& w, const Request& r, std::int64_t mtime) {
    if (!get_or_head(r)) return Cond::none;
    const auto ir = r.headers.get("If-Range");
    if (ir.empty()) return Cond::none;
    if (auto [tag, rest] = scan_etag(ir); !tag.empty()) {
        return etag_strong_match(tag, w.get_header("Etag")) ? Cond::yes : Cond::no;
    }
    if (mtime == 0) return Cond::no;
    const auto t = parse_http_date(ir);
    return t && *t == mtime ? Cond::yes : Cond::no;
}

// A 304 has no body, so the headers describing one go; Last-Modified is removed only when an Etag
// remains to validate with.
void write_not_modified(ResponseWriter& w) {
    w.del_header("Content-Type");
    w.del_header("Content-Length");
    w.del_header("Content-Encoding");
    if (!w.get_header("Etag").empty()) w.del_header("Last-Modified");
    w.write_header(304);
}

void set_last_modified(ResponseWriter& w, std::int64_t mtime) {
    if (mtime != 0) w.set_header("Last-Modified", format_http_date(mtime));
}

// True when the request was answered; `range` keeps the Range header to honour.
bool check_preconditions(ResponseWriter& w, const Request& r, std::int64_t mtime, std::string_view& range) {
    Cond c = check_if_match(w, r);
    if (c == Cond::none) c = check_if_unmodified_since(r, mtime);
    if (c == Cond::no) {
        w.write_header(412);
        return true;
    }
    switch (check_if_none_match(w, r)) {
    case Cond::no:
        if (get_or_head(r)) {
            write_not_modified(w);
        } else {
            w.write_header(412);
        }
        return true;
    case Cond::none:
        if (check_if_modified_since(r, mtime) == Cond::no) {
            write_not_modified(w);
            return true;
        }
        break;
    case Cond::yes:
        break;
    }
    // Range is read only after every precondition has passed, and it is kept only when If-Range
    // holds or is absent.
    range = r.headers.get("Range");
    if (!range.empty() && check_if_range(w, r, mtime) == Cond::no) range = {};
    return false;
}

// ---- byte ranges -----------------------------------------------------------

struct ByteRange {
    std::uint64_t start;
    std::uint64_t length;

    // Both ends are inclusive: start 0 and length 10 of a 100-byte file give "bytes 0-9/100".
    std::string content_range(std::uint64_t size) const {
        return "bytes " + number(start) + "-" + number(start + length - 1) + "/" + number(size);
    }
};

enum class RangeError { none, invalid, no_overlap };

// An optional leading plus is stripped first, because from_chars rejects it; the rest must be
// digits only, and an empty string or an overflow gives nullopt.
std::optional<std::int64_t> parse_int(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Comma-separated specs are trimmed and empty ones skipped; one malformed spec invalidates the
// whole header. Specs that start past the end are dropped but remembered, so no_overlap is
// reported only when no spec survives. On 100 bytes, "bytes=0-9,-20,50-" gives (0,10), (80,20) and
// (50,50).
RangeError parse_range(std::string_view s, std::uint64_t size, std::vector<ByteRange>& out) {
    if (s.empty()) return RangeError::none;
    if (!s.starts_with("bytes=")) return RangeError::invalid;
    s.remove_prefix(6);
    bool no_overlap = false;
    while (true) {
        const auto comma = s.find(',');
        const std::string_view ra = trim(s.substr(0, comma));
        if (!ra.empty()) {
            const auto dash = ra.find('-');
            if (dash == std::string_view::npos) return RangeError::invalid;
            const std::string_view start = trim(ra.substr(0, dash));
            const std::string_view end = trim(ra.substr(dash + 1));
            ByteRange r{};
            if (start.empty()) {
                // "-N": the last N bytes.
                if (end.empty() || end.front() == '-') return RangeError::invalid;
                auto n = parse_int(end);
                if (!n || *n < 0) return RangeError::invalid;
                if (*n == 0) {
                    no_overlap = true;  // an empty suffix selects nothing
                } else {
                    // A suffix longer than the file is clamped: "-500" on a 100-byte file selects
                    // bytes 0 to 99.
                    const auto len = std::min<std::uint64_t>(static_cast<std::uint64_t>(*n), size);
                    r.start = size - len;
                    r.length = len;
                    out.push_back(r);
                }
            } else {
                auto first = parse_int(start);
                if (!first || *first < 0) return RangeError::invalid;
                // A first byte at or past the end overlaps nothing: on a 100-byte file, "100-200"
                // is skipped.
                if (static_cast<std::uint64_t>(*first) >= size) {
                    no_overlap = true;
                } else {
                    r.start = static_cast<std::uint64_t>(*first);
                    if (end.empty()) {
                        r.length = size - r.start;
                    } else {
                        auto last = parse_int(end);
                        // A last byte before the first is invalid. Otherwise the last byte is
                        // clamped to size-1, so "90-500" on 100 bytes gives start 90 and length
                        // 10.
                        if (!last || *first > *last) return RangeError::invalid;
                        const auto l = std::min<std::uint64_t>(static_cast<std::uint64_t>(*last), size - 1);
                        r.length = l - r.start + 1;
                    }
                    out.push_back(r);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    if (no_overlap && out.empty()) return RangeError::no_overlap;
    return RangeError::none;
}

// 30 random bytes written as 60 lowercase hex characters, so the boundary is unlikely to occur
// inside the file's content.
std::string random_boundary() {
    unsigned char raw[30];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// ---- answers ---------------------------------------------------------------

// Go's http.ServeContent for an open regular file.
void serve_content(ResponseWriter& w, const Request& r, std::string_view name, const struct stat& st,
                   const std::shared_ptr<const FileHandle>& file) {
    // Only whole seconds of mtime are used, matching the one-second resolution of HTTP dates.
    const std::int64_t mtime = st.st_mtim.tv_sec;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Set before the preconditions so that a 304 keeps Last-Modified when there is no Etag.
    set_last_modified(w, mtime);
    std::string_view range_header;
    if (check_preconditions(w, r, mtime, range_header)) return;

    std::string ctype;
    // A Content-Type set by the caller wins; otherwise the extension decides. Sniffing the first
    // bytes is the last resort, read with pread so the file offset stays put; a failed read sniffs
    // an empty sample.
    if (!w.headers().has("Content-Type")) {
        ctype = type_by_extension(extension_of(name));
        if (ctype.empty()) {
            char sample[kSniffLength];
            const ssize_t n = ::pread(file->fd(), sample, sizeof sample, 0);
            ctype = detect_content_type(std::string_view(sample, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        w.set_header("Content-Type", ctype);
    } else {
        ctype = w.get_header("Content-Type");
    }

    std::vector<ByteRange> ranges;
    switch (parse_range(range_header, size, ranges)) {
    case RangeError::none:
        break;
    case RangeError::no_overlap:
        if (size == 0) {
            // Clients that always send a Range get the empty file whole.
            ranges.clear();
            break;
        }
        w.set_header("Content-Range", "bytes */" + number(size));
        write_error(w, 416, "invalid range: failed to overlap");
        return;
    case RangeError::invalid:
        write_error(w, 416, "invalid range");
        return;
    }
    // Overlapping ranges can add up to more than the file: "0-99,0-99" on 100 bytes asks for 200,
    // and the whole file is then sent with status 200.
    std::uint64_t requested = 0;
    for (const auto& ra : ranges) requested += ra.length;
    // More bytes than the file holds: an attack or a confused client.
    if (requested > size) ranges.clear();

    int status = 200;
    std::uint64_t send_size = size;
    if (ranges.size() == 1) {
        status = 206;
        send_size = ranges[0].length;
        w.set_header("Content-Range", ranges[0].content_range(size));
    } else if (ranges.size() > 1) {
        status = 206;
        const std::string boundary = random_boundary();
        w.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
        w.set_header("Accept-Ranges", "bytes");
        std::vector<std::string> part_heads;
        send_size = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // The first delimiter has no leading CRLF; each later one starts with the CRLF that
            // ends the previous part's data.
            std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
            head += "Content-Range: " + ranges[i].content_range(size) + "\r\n";
            if (!ctype.empty()) head += "Content-Type: " + ctype + "\r\n";
            head += "\r\n";
            send_size += head.size() + ranges[i].length;
            part_heads.push_back(std::move(head));
        }
        const std::string tail = "\r\n--" + boundary + "--\r\n";
        send_size += tail.size();
        // Content-Length is left out when a Content-Encoding is set, because the byte count would
        // not describe the encoded body.
        if (w.get_header("Content-Encoding").empty()) w.set_header("Content-Length", number(send_size));
        w.write_header(status);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            w.write(part_heads[i]);
            w.send_file(file, ranges[i].start, ranges[i].length);
        }
        w.write(tail);
        return;
    }
    w.set_header("Accept-Ranges", "bytes");
    if (w.get_header("Content-Encoding").empty()) w.set_header("Content-Length", number(send_size));
    w.write_header(status);
    // Either the whole file from offset 0 with 200, or the single range with 206.
    w.send_file(file, ranges.empty() ? 0 : ranges[0].start, send_size);
}

// Go's dirList.
void list_directory(ResponseWriter& w, int dir_fd) {
    struct Entry {
        std::string name;
        bool dir;
    };
    std::vector<Entry> entries;
    // Reads through a dup of dir_fd because closedir closes the descriptor it was given, and the
    // caller's handle must stay open.
    const int fd = ::dup(dir_fd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        write_error(w, 500, "Error reading directory");
        return;
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error, so errno is cleared first and only a
    // changed errno means failure.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Where the filesystem leaves d_type unknown, fstatat without following links decides; a
        // symlink to a directory is therefore listed without a slash, as with a known DT_LNK.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            is_dir = ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({std::string(name), is_dir});
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) {
        write_error(w, 500, "Error reading directory");
        return;
    }
    // Names are sorted by byte value.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::string html = "<pre>\n";
    for (auto& e : entries) {
        // The trailing slash goes into both the link and its text, so following a link lands on
        // the directory URL without a redirect.
        if (e.dir) e.name += '/';
        std::string href = escape_path(e.name);
        // A colon in the first segment would read as a URL scheme.
        if (const auto first = e.name.substr(0, e.name.find('/')); first.find(':') != std::string::npos) {
            // For example, "a:b" is linked as "./a:b".
            href = "./" + href;
        }
        html += "<a href=\"";
        html_escape(html, href);
        html += "\">";
        html_escape(html, e.name);
        html += "</a>\n";
    }
    html += "</pre>\n";
    w.set_header("Content-Type", "text/html; charset=utf-8");
    w.write(html);
}

class FileServer {
public:
    // An empty directory means the current working directory.
    FileServer(std::string directory, std::string prefix)
        : root_(std::make_shared<SiteDirectory>(directory.empty() ? "." : std::move(directory))),
          prefix_(std::move(prefix)) {}

    void operator()(ResponseWriter& w, Request& r) const {
        std::string_view upath = r.path;
        if (!prefix_.empty()) {
            // Both the decoded and the raw path must carry the prefix, so a prefix that appears
            // only after percent-decoding gets 404.
            if (!r.path.starts_with(prefix_) || !r.raw_path.starts_with(prefix_)) {
                write_not_found(w);
                return;
            }
            upath.remove_prefix(prefix_.size());
        }
        // The leading slash is restored after stripping: with prefix "/static", the path
        // "/static/a.css" serves "/a.css".
        std::string url = upath.starts_with('/') ? std::string(upath) : "/" + std::string(upath);
        serve(w, r, url);
    }

private:
    void fail(ResponseWriter& w, int err) const {
        const auto e = error_for(err);
        write_error(w, e.status, e.text);
    }

    void serve(ResponseWriter& w, const Request& r, const std::string& url) const {
        // Any path ending in /index.html is redirected to its directory, so each index page has a
        // single URL.
        if (url.ends_with("/index.html")) {
            local_redirect(w, r, "./");
            return;
        }
        const std::string name = clean_path(url);
        // Names are C strings on disk: a NUL would cut the path short.
        if (name.find('\0') != std::string::npos) {
            fail(w, EINVAL);
            return;
        }
        const auto root = root_->get();
        if (!root) {
            fail(w, errno);
            return;
        }
        // The cleaned name starts with a slash; dropping it makes the name relative to the site
        // directory, with "/" becoming ".".
        const std::string relative = name == "/" ? std::string(".") : name.substr(1);
        struct stat st{};
        if (url.ends_with('/')) {
            const std::string index = (relative == "." ? std::string() : relative + "/") + "index.html";
            // The usual case of a directory path: its index.html straight away,
            // which also proves the directory (the answer is the same).
            auto index_file = std::make_shared<FileHandle>(open_beneath(root->fd(), index));
            if (*index_file && ::fstat(index_file->fd(), &st) == 0 && S_ISREG(st.st_mode)) {
                serve_content(w, r, "index.html", st, index_file);
                return;
            }
        }
        // Reached for URLs without a trailing slash, and for slash URLs whose index.html did not
        // open as a regular file; the errno from open_beneath or fstat picks the error.
        auto file = std::make_shared<FileHandle>(open_beneath(root->fd(), relative));
        if (!*file || ::fstat(file->fd(), &st) != 0) {
            fail(w, errno);
            return;
        }
        const bool is_dir = S_ISDIR(st.st_mode);
        if (is_dir && !url.ends_with('/')) {
            // A directory without a trailing slash redirects to its last segment plus a slash:
            // /docs gets "docs/", which the client resolves to /docs/.
            local_redirect(w, r, std::string(base_of(url)) + "/");
            return;
        }
        if (!is_dir && url.ends_with('/')) {
            // A file requested with a trailing slash redirects to "../name": /a/b.txt/ gets
            // "../b.txt", which resolves to /a/b.txt.
            std::string_view base = base_of(url);
            if (base == "/" || base == ".") base = {};
            local_redirect(w, r, "../" + std::string(base));
            return;
        }
        if (is_dir) {  // without an index.html (tried above)
            // Only If-Modified-Since is checked before a listing; the other conditional headers
            // are not consulted here.
            if (check_if_modified_since(r, st.st_mtim.tv_sec) == Cond::no) {
                write_not_modified(w);
                return;
            }
            set_last_modified(w, st.st_mtim.tv_sec);
            list_directory(w, file->fd());
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            fail(w, EACCES);
            return;
        }
        // Passes the base name of the cleaned path, whose extension then picks the Content-Type.
        serve_content(w, r, base_of(name), st, file);
    }

    std::shared_ptr<SiteDirectory> root_;  // shared by the copies of the handler
    std::string prefix_;
};

}  // namespace

// Wraps a FileServer as a Handler; strip_prefix must match both the decoded and the raw request
// path, or the answer is 404.
Handler file_server(std::string directory, std::string strip_prefix) {
    return FileServer(std::move(directory), std::move(strip_prefix));
}

}  // namespace talora::http
