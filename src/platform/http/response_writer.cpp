/*
 * Implements the ResponseWriter that handlers fill in and the finishing step the server runs
 * afterwards. Handler calls only collect state: headers until a status is set, the first status,
 * and the body, kept as bytes in body_ and, once a file joins it, as an ordered list of segments
 * that point at ranges of body_ or of files. take_over hands the connection to the owner set by
 * ResponseParts::attach. After the handler, ResponseParts::finish fills in defaults, fixes
 * Content-Length and Connection, drops bodies that must not be sent and renders the head; reset
 * then readies the writer for the connection's next request.
 */
#include "platform/http/response_writer.hpp"

#include <unistd.h>

#include <charconv>

#include "platform/http/http_date.hpp"
#include "platform/http/mime_sniff.hpp"
#include "platform/http/response_parts.hpp"
#include "platform/http/status_text.hpp"
#include "platform/http/taken_connection.hpp"

namespace talora::http {

void ResponseWriter::set_header(std::string_view name, std::string_view value) {
    if (!header_written()) headers_.set(name, value);
}

void ResponseWriter::add_header(std::string_view name, std::string_view value) {
    if (!header_written()) headers_.add(name, value);
}

void ResponseWriter::del_header(std::string_view name) {
    if (!header_written()) headers_.del(name);
}

void ResponseWriter::write_header(int status) {
    // A taken-over connection gets no answer, so its status stays 0 and header_written() stays
    // false.
    if (header_written() || taken_over_ || status < 100 || status > 999) return;
    status_ = status;
}

void ResponseWriter::start_body() {
    if (!header_written()) write_header(200);
}

// Memory bytes always go to body_; segments only record where they sit. If the last segment is
// memory ending at body_'s end, it grows. Otherwise a new one starts. For example, "ab", then a
// file, then "c" gives {mem 0,2}, {file}, {mem 2,1}.
void ResponseWriter::write(std::string_view bytes) {
    if (taken_over_) return;
    start_body();
    if (bytes.empty()) return;
    if (!segments_.empty()) {
        if (auto& last = segments_.back(); !last.file && last.offset + last.length == body_.size()) {
            last.length += bytes.size();
        } else {
            segments_.push_back({nullptr, body_.size(), bytes.size()});
        }
    }
    body_.append(bytes);
    body_size_ += bytes.size();
}

void ResponseWriter::send_file(std::shared_ptr<const FileHandle> file, std::uint64_t offset, std::uint64_t length) {
    if (taken_over_) return;
    start_body();
    if (length == 0 || !file) return;
    // The first file turns the bytes written so far into a leading segment, so they still go out
    // before the file.
    if (segments_.empty() && !body_.empty()) segments_.push_back({nullptr, 0, body_.size()});
    segments_.push_back({std::move(file), offset, length});
    body_size_ += length;
}

std::unique_ptr<TakenConnection> ResponseWriter::take_over() {
    // Only possible before any status is set. taken_over_ becomes true only when the owner
    // actually hands the connection over.
    if (taken_over_ || header_written() || !owner_) return nullptr;
    auto taken = owner_->take_connection();
    if (taken) taken_over_ = true;
    return taken;
}

void ResponseWriter::reset() noexcept {
    status_ = 0;
    headers_.clear();
    body_.clear();
    // A large buffer is released rather than kept for the next request, so one big answer does not
    // pin its memory for the connection's lifetime.
    if (body_.capacity() > (64 << 10)) std::string().swap(body_);
    segments_.clear();
    body_size_ = 0;
    // owner_ is left as it is, so the writer stays attached to the same connection.
    taken_over_ = false;
}

void write_error(ResponseWriter& w, int status, std::string_view message) {
    w.del_header("Content-Length");
    w.set_header("Content-Type", "text/plain; charset=utf-8");
    w.set_header("X-Content-Type-Options", "nosniff");
    w.write_header(status);
    w.write(message);
    w.write("\n");
}

void write_not_found(ResponseWriter& w) { write_error(w, 404, "404 page not found"); }

namespace detail {

namespace {

// Accepts only HTTP token characters: no controls, space, DEL, non-ASCII bytes or separators.
// finish silently leaves out headers whose names fail this check.
bool valid_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == ':' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' ||
            c == ',' || c == ';' || c == '\\' || c == '"' || c == '/' || c == '[' || c == ']' || c == '?' ||
            c == '=' || c == '{' || c == '}') {
            return false;
        }
    }
    return true;
}

// Line breaks inside a value become blanks, so no value can add a header.
void append_value(std::string& out, std::string_view v) {
    // Leading and trailing blanks, tabs and line breaks are trimmed first.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    // 24 bytes hold any 64-bit number (at most 20 digits), so the conversion cannot run out of
    // room.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

// Splits a comma list and compares each item, stripped of spaces and tabs, case-insensitively. For
// example, "keep-alive, Close" contains "close". An empty list contains nothing.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (equal_ignore_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The first bytes of the body, for sniffing.
std::string sniff_sample(const ResponseWriter& w) {
    const auto& segs = ResponseParts::segments(w);
    const std::string& body = ResponseParts::body(w);
    // Only the first segment is sampled, even when it is shorter than kSniffLength.
    if (segs.empty()) return body.substr(0, kSniffLength);
    const auto& first = segs.front();
    if (!first.file) return body.substr(first.offset, std::min<std::uint64_t>(first.length, kSniffLength));
    std::string sample(std::min<std::uint64_t>(first.length, kSniffLength), '\0');
    const ssize_t n = ::pread(first.file->fd(), sample.data(), sample.size(), static_cast<off_t>(first.offset));
    // A failed read gives an empty sample; a short one gives a shorter sample.
    sample.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return sample;
}

}  // namespace

bool ResponseParts::finish(ResponseWriter& w, const RequestFacts& facts, std::string& head) {
    // An answer with no status written is sent as 200.
    if (w.status_ == 0) w.status_ = 200;
    const int status = w.status_;
    Headers& h = w.headers_;
    const bool body_allowed = !(status >= 100 && status < 200) && status != 204 && status != 304;

    if (!body_allowed) {
        // 1xx and 204 answers keep any Content-Type; only 304 loses it.
        if (status == 304) h.del("Content-Type");
        h.del("Content-Length");
        h.del("Transfer-Encoding");
    } else {
        // The whole body is known, so it is never sent in chunks.
        h.del("Transfer-Encoding");
        if (!h.has("Content-Type") && w.body_size_ > 0) h.set("Content-Type", detect_content_type(sniff_sample(w)));
    }
    if (!h.has("Date")) h.set("Date", current_http_date());
    // A HEAD answer may state the length of the body it does not send.
    if (body_allowed && !(facts.head && (h.has("Content-Length") || w.body_size_ == 0))) {
        std::string len;
        append_number(len, w.body_size_);
        h.set("Content-Length", len);
    }

    // A 1xx final status, a client or server without keep-alive, or a handler's own "Connection:
    // close" all close the connection.
    bool keep_alive = facts.keep_alive && status >= 200 && !has_token(h.get("Connection"), "close");
    if (!keep_alive) {
        h.set("Connection", "close");
    } else if (facts.version == 10) {
        h.set("Connection", "keep-alive");
    }

    if (facts.head || !body_allowed) {
        w.body_.clear();
        w.segments_.clear();
    }

    head.clear();
    head.reserve(256);
    head += facts.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(head, static_cast<std::uint64_t>(status));
    head += ' ';
    if (auto text = status_text(status); !text.empty()) {
        head += text;
    } else {
        // An unknown code still gets a phrase, e.g. "599 status code 599".
        head += "status code ";
        append_number(head, static_cast<std::uint64_t>(status));
    }
    head += "\r\n";
    for (const auto& f : h) {
        if (!valid_field_name(f.name)) continue;
        head += f.name;
        head += ": ";
        append_value(head, f.value);
        head += "\r\n";
    }
    head += "\r\n";
    return keep_alive;
}

}  // namespace detail

}  // namespace talora::http
