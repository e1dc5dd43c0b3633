// One connection: read a request, hand it to its handler, write the answer,
// and again while the connection is kept alive. Everything but the handler
// runs on the I/O thread the connection belongs to.
#include "platform/http/connection.hpp"

#include <sys/sendfile.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/response_parts.hpp"
#include "platform/http/runtime.hpp"
#include "platform/http/taken_connection.hpp"
#include "platform/http/url.hpp"

namespace talora::http::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A header block of more than 1 MiB fails the read with header_limit, which read_failed answers
// with 431.
constexpr std::uint32_t kHeaderLimit = 1 << 20;
// Scratch space for copying file pieces in one batch; TLS batches of up to twice this (64 KiB) are
// joined into one buffer.
constexpr std::size_t kScratchSize = 32 << 10;
// File pieces above this size go out with sendfile(2) on plain connections;
// smaller ones are copied next to the header, one write for both.
constexpr std::uint64_t kSendfileThreshold = 64 << 10;
// How long close_gracefully may take before the timer closes the socket outright.
constexpr auto kLinger = std::chrono::seconds(1);

// Failures of the body's temporary file, told apart from network errors.
const beast::error_code kBodyStorageError = boost::system::errc::make_error_code(boost::system::errc::io_error);

// A Beast body that fills a RequestBody (memory first, temporary file beyond).
struct SpillBody {
    using value_type = RequestBody;

    // Beast calls init once with the announced length, then put for each stretch of received body
    // bytes, then finish.
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            // When expect reports a problem for the announced length, the read stops with
            // kBodyStorageError, which read_failed turns into a 500.
            if (length && body_.expect(*length)) ec = kBodyStorageError;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            std::size_t n = 0;
            // Buffers are appended in order; n counts only what was stored, so after a failed
            // append Beast is told only the bytes before that buffer were taken.
            for (const auto b : beast::buffers_range_ref(buffers)) {
                if (body_.append({static_cast<const char*>(b.data()), b.size()})) {
                    ec = kBodyStorageError;
                    return n;
                }
                n += b.size();
            }
            return n;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// Beast keeps a field's name and value with 16-bit lengths and throws for a
// longer one, out of the read and past every handler, which left the client
// waiting for the time-out. Such a field is refused like a header block
// beyond the limit.
class RequestParser final : public bhttp::request_parser<SpillBody> {
    static constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max();

    void on_field_impl(bhttp::field name, boost::string_view name_string, boost::string_view value,
                       beast::error_code& ec) override {
        ec = {};
        // The check leaves two bytes of margin: a 65533-byte value passes, while 65534 + 2 = 65536
        // is over 65535 and is refused with header_limit, answered as 431.
        if (name_string.size() + 2 > kFieldLimit || value.size() + 2 > kFieldLimit) {
            ec = bhttp::error::header_limit;
            return;
        }
        get().insert(name, name_string, value);
    }
};

std::string_view sv(boost::string_view v) noexcept { return {v.data(), v.size()}; }

std::string remote_text(const tcp::socket& socket) {
    beast::error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (ec) return {};
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
    return addr.to_string() + ":" + std::to_string(ep.port());
}

// Splits the request-target into the request's path, raw path, query and
// (for an absolute target) host.
bool parse_target(Request& r) {
    std::string_view t = r.target;
    // The asterisk form has no path to decode, so both paths are kept as "*".
    if (t == "*") {
        r.raw_path = "*";
        r.path = "*";
        return true;
    }
    if (!t.starts_with('/')) {
        // Absolute form, as sent to proxies: scheme://authority/path?query
        const auto scheme_end = t.find("://");
        // A target that neither starts with '/' nor holds "://" after a non-empty scheme is
        // refused, which on_body answers with 400.
        if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
        std::string_view rest = t.substr(scheme_end + 3);
        const auto path_start = rest.find_first_of("/?");
        r.host = rest.substr(0, path_start);
        t = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    const auto q = t.find('?');
    r.raw_path = t.substr(0, q);
    if (q != std::string_view::npos) r.raw_query = t.substr(q + 1);
    // A path that unescape_path cannot decode is refused like a malformed target.
    auto decoded = unescape_path(r.raw_path);
    if (!decoded) return false;
    r.path = std::move(*decoded);
    return true;
}

// Each pending operation captures a shared_ptr to the connection, so it lives exactly as long as
// some read, write, timer wait or handler job still refers to it.
template <bool Tls>
class Connection final : public std::enable_shared_from_this<Connection<Tls>>, public ConnectionOwner {
    using Stream = std::conditional_t<Tls, asio::ssl::stream<tcp::socket>, tcp::socket>;

public:
    // remote_ is read before the socket is moved into the stream, while the plain socket is still
    // at hand.
    Connection(tcp::socket socket, std::shared_ptr<const ServerSettings> settings)
        : remote_(remote_text(socket)), stream_(make_stream(std::move(socket), *settings)),
          timer_(stream_.get_executor()), settings_(std::move(settings)) {}

    void start() {
        if constexpr (Tls) {
            // The handshake runs under the read time-out, so a client that never completes it is
            // closed by the timer.
            arm(settings_->read_timeout);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const beast::error_code& ec) {
                                        if (ec) return self->close_now();
                                        self->read_request();
                                    });
        } else {
            read_request();
        }
    }

private:
    static Stream make_stream(tcp::socket socket, const ServerSettings& settings) {
        if constexpr (Tls) {
            return Stream(std::move(socket), *settings.tls);
        } else {
            (void)settings;
            return socket;
        }
    }

    tcp::socket& socket() {
        if constexpr (Tls) {
            return stream_.next_layer();
        } else {
            return stream_;
        }
    }

    // ---- time-outs: one timer, closing the socket when it fires ----------

    void arm(Clock::duration timeout) { arm_at(timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max()); }

    // Setting the expiry cancels any wait still pending, whose handler then gets an error and
    // returns; a deadline of time_point::max leaves no wait pending at all.
    void arm_at(Clock::time_point deadline) {
        timer_.expires_at(deadline);
        if (deadline == Clock::time_point::max()) return;
        timer_.async_wait([self = this->shared_from_this()](const beast::error_code& ec) {
            // The expiry check also catches a wait that had already completed when a re-arm moved
            // the deadline later.
            if (ec || self->timer_.expiry() > Clock::now()) return;  // re-armed or cancelled
            self->close_now();
        });
    }

    // Moving the expiry to max cancels the pending wait and starts no new one.
    void disarm() { timer_.expires_at(Clock::time_point::max()); }

    // ---- reading ---------------------------------------------------------

    void read_request() {
        // A Beast parser reads one message only, so each request gets a fresh one with the limits
        // and memory threshold applied.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(settings_->max_body);
        parser_->get().body().set_memory_limit(settings_->memory_body);
        // This one deadline covers the header and the whole body; on_body disarms it.
        arm(settings_->read_timeout);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                                     self->on_header(ec);
                                 });
    }

    void on_header(const beast::error_code& ec) {
        if (ec) return read_failed(ec);
        // The write deadline starts once the header is in, so body reading and the handler's run
        // time count against write_timeout too; respond closes at once if it has already passed.
        write_deadline_ = settings_->write_timeout.count() > 0 ? Clock::now() + settings_->write_timeout
                                                               : Clock::time_point::max();
        const auto& msg = parser_->get();
        // A declared length beyond max_body is refused before any body is read; a chunked body is
        // stopped by the parser's body_limit instead.
        if (const auto length = parser_->content_length(); length && *length > settings_->max_body) {
            return answer_error(413, "413 Request Entity Too Large");
        }
        // A request without body is complete after its header.
        if (parser_->is_done()) return on_body({});
        // The interim 100 answer goes only to HTTP/1.1 clients that asked for it and only when a
        // body is still to come; a failed write closes without an answer.
        if (msg.version() == 11 && beast::iequals(msg[bhttp::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                                  if (ec) return self->close_now();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                              self->on_body(ec);
                          });
    }

    void read_failed(const beast::error_code& ec) {
        // Storage failures of the body are the server's fault, so they get a 500 rather than a
        // 4xx.
        if (ec == kBodyStorageError) return answer_error(500, "500 Internal Server Error");
        // The category is compared first so that ec.value() is only cast to bhttp::error for
        // Beast's own HTTP errors; any other error falls through to the close below.
        if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
            switch (static_cast<bhttp::error>(ec.value())) {
            case bhttp::error::end_of_stream:
            case bhttp::error::partial_message:
                // The client left between requests or in the middle of one; there is no one to
                // answer.
                return close_now();
            case bhttp::error::header_limit:
                return answer_error(431, "431 Request Header Fields Too Large");
            case bhttp::error::body_limit:
                return answer_error(413, "413 Request Entity Too Large");
            case bhttp::error::bad_version:
                if (names_other_version()) return answer_error(505, "505 HTTP Version Not Supported");
                return answer_error(400, "400 Bad Request");
            default:
                return answer_error(400, "400 Bad Request");
            }
        }
        close_now();  // the peer left, or a time-out closed the socket
    }

    // Whether the rejected request line ends in a well-formed "HTTP/x.y"
    // other than 1.0 and 1.1.
    bool names_other_version() const {
        // E.g. "GET / HTTP/2.0" ends in "HTTP/2.0": eight characters, digit, dot, digit, so 505;
        // "HTTP/1.10" has nine and gets 400. With no space, rfind gives npos and npos + 1 wraps to
        // 0, so the whole line is checked.
        const std::string_view head(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        const std::string_view line = head.substr(0, head.find("\r\n"));
        const std::string_view v = line.substr(line.rfind(' ') + 1);
        return v.size() == 8 && v.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(v[5])) &&
               v[6] == '.' && std::isdigit(static_cast<unsigned char>(v[7]));
    }

    void on_body(const beast::error_code& ec) {
        if (ec) return read_failed(ec);
        // The read time-out ends here; from now on only the write deadline applies.
        disarm();
        auto& msg = parser_->get();
        request_.method = sv(msg.method_string());
        request_.target = sv(msg.target());
        // Every version but 1.0 is handled as 1.1.
        request_.version = msg.version() == 10 ? 10 : 11;
        for (const auto& field : msg) request_.headers.add(sv(field.name_string()), sv(field.value()));
        request_.remote_address = remote_;
        request_.tls = Tls;
        // These facts are kept apart from request_, which is cleared after the handler, because
        // finishing the answer still needs them.
        facts_ = RequestFacts{request_.method == "HEAD", request_.version, msg.keep_alive()};
        const auto hosts = request_.headers.values("Host");
        // Refused: a target that cannot be split or decoded, more than one Host field, or an
        // HTTP/1.1 request without Host.
        if (!parse_target(request_) || hosts.size() > 1 || (hosts.empty() && request_.version == 11)) {
            request_.reset();
            return answer_error(400, "400 Bad Request");
        }
        // The host of an absolute-form target wins over the Host field.
        if (request_.host.empty() && !hosts.empty()) request_.host = hosts.front();
        request_.body = std::move(msg.body());
        // The parser is dropped only after its body has been moved into request_.
        parser_.reset();

        writer_.reset();
        // The writer is linked to this connection as its ConnectionOwner before the handler sees
        // it.
        ResponseParts::attach(writer_, this);
        const auto choice = settings_->router->choose(request_);
        // A handler marked for the I/O thread runs inline; any other runs on the runtime's pool,
        // and respond is posted back to the stream's executor, so all socket work stays on the
        // connection's thread.
        if (choice.on_io_thread) {
            handle(*choice.handler);
            respond();
            return;
        }
        Runtime::get().submit([self = this->shared_from_this(), handler = choice.handler] {
            self->handle(*handler);
            asio::post(self->stream_.get_executor(), [self] { self->respond(); });
        });
    }

    // Runs the handler and completes the answer; the request ends here.
    void handle(const Handler& handler) {
        try {
            handler(writer_, request_);
        } catch (...) {
            // A handler that throws gets a plain 500; nothing was sent yet.
            if (!writer_.taken_over()) {
                writer_.reset();
                write_error(writer_, 500, "500 Internal Server Error");
                // After a throw the connection is not reused.
                facts_.keep_alive = false;
            }
        }
        // finish fills head_ and tells whether the connection may serve another request.
        if (!writer_.taken_over()) keep_alive_ = ResponseParts::finish(writer_, facts_, head_);
        request_.reset();
    }

    // Answers a request that never reached a handler, then closes.
    void answer_error(int status, std::string_view text) {
        // answer_error may run while the read deadline is armed, or before on_header set a write
        // deadline, so it disarms and sets its own deadline below.
        disarm();
        parser_.reset();
        request_.reset();
        writer_.reset();
        write_error(writer_, status, text);
        // Fixed facts for these answers: not HEAD, HTTP/1.1, no keep-alive, so the connection
        // closes after sending.
        facts_ = RequestFacts{false, 11, false};
        keep_alive_ = ResponseParts::finish(writer_, facts_, head_);
        write_deadline_ = settings_->write_timeout.count() > 0 ? Clock::now() + settings_->write_timeout
                                                               : Clock::time_point::max();
        respond();
    }

    // ---- taking the connection away (WebSocket) ---------------------------

    std::unique_ptr<TakenConnection> take_connection() override {
        // The request head is rebuilt from request_, since the parser that read it is gone by now.
        bhttp::request<bhttp::empty_body> head;
        head.method_string(request_.method);
        head.target(request_.target);
        head.version(request_.version);
        for (const auto& f : request_.headers) head.insert(f.name, f.value);
        // Bytes already read past the request, such as a client's first frames, travel with the
        // stream so nothing received is lost.
        std::string pending(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.consume(buffer_.size());
        if constexpr (Tls) {
            return std::make_unique<TakenConnection>(TakenConnection{
                std::variant<TakenConnection::PlainStream, TakenConnection::TlsStream>(std::in_place_index<1>,
                                                                                      std::move(stream_)),
                settings_->tls, std::move(head), std::move(pending)});
        } else {
            return std::make_unique<TakenConnection>(TakenConnection{
                std::variant<TakenConnection::PlainStream, TakenConnection::TlsStream>(std::in_place_index<0>,
                                                                                      std::move(stream_)),
                nullptr, std::move(head), std::move(pending)});
        }
    }

    // ---- writing ---------------------------------------------------------

    void respond() {
        if (writer_.taken_over()) return;  // the stream belongs to its taker now
        if (write_deadline_ != Clock::time_point::max()) {
            // A deadline that passed while the handler ran closes the connection without writing
            // anything.
            if (Clock::now() >= write_deadline_) return close_now();
            arm_at(write_deadline_);
        }
        const auto& segments = ResponseParts::segments(writer_);
        const auto& body = ResponseParts::body(writer_);
        if (segments.empty()) {
            // Without segments the whole body is one memory segment; an empty body gives an empty
            // plan, so only the head goes out.
            whole_body_ = {nullptr, 0, body.size()};
            plan_ = body.empty() ? std::span<const ResponseParts::Segment>{} : std::span(&whole_body_, 1);
        } else {
            plan_ = segments;
        }
        // Progress starts from the first segment and an unsent head.
        segment_ = 0;
        segment_done_ = 0;
        head_sent_ = false;
        send_next();
    }

    // Sends the next batch: the head (once), then body pieces; file pieces are
    // copied through the scratch buffer, or sent with sendfile when large.
    void send_next() {
        const std::string& body = ResponseParts::body(writer_);
        batch_.clear();
        std::size_t scratch_used = 0;
        // The head goes only into the first batch; the write callback marks it sent.
        if (!head_sent_) batch_.emplace_back(head_.data(), head_.size());
        // A batch holds at most 64 buffers; the rest wait for the next send_next.
        while (segment_ < plan_.size() && batch_.size() < 64) {
            const auto& s = plan_[segment_];
            // Memory pieces point straight into the body, which stays put until the answer is
            // done.
            if (!s.file) {
                batch_.emplace_back(body.data() + s.offset, s.length);
                ++segment_;
                continue;
            }
            const std::uint64_t left = s.length - segment_done_;
            if constexpr (!Tls) {
                // On plain connections a file piece with more than 64 KiB left goes alone through
                // sendfile; if buffers are already gathered, those are written first and the piece
                // is met again by the next batch.
                if (left > kSendfileThreshold) {
                    if (batch_.empty()) return send_file_piece();
                    break;  // what is gathered goes first
                }
            }
            if (!scratch_) scratch_ = std::make_unique<char[]>(kScratchSize);
            const std::size_t room = kScratchSize - scratch_used;
            if (room == 0) break;
            // E.g. on TLS with 100 KiB left and an empty scratch, want is 32 KiB; the next loop
            // finds no room and the batch is written.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
            const ssize_t n = ::pread(s.file->fd(), scratch_.get() + scratch_used, want,
                                      static_cast<off_t>(s.offset + segment_done_));
            // A file that shrank cannot fill the announced length.
            if (n <= 0) return close_now();
            batch_.emplace_back(scratch_.get() + scratch_used, static_cast<std::size_t>(n));
            scratch_used += static_cast<std::size_t>(n);
            segment_done_ += static_cast<std::uint64_t>(n);
            // pread may return less than asked; only a fully read piece advances segment_,
            // otherwise the rest is read into the next batch.
            if (segment_done_ == s.length) {
                ++segment_;
                segment_done_ = 0;
            }
        }
        // Nothing left to send: the answer is complete.
        if (batch_.empty()) return exchange_done();
        // Scratch space is reused only after this callback, when the previous batch has been
        // written in full.
        auto on_written = [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
            if (ec) return self->close_now();
            self->head_sent_ = true;
            self->send_next();
        };
        if constexpr (Tls) {
            // TLS writes one buffer per record: join small pieces first.
            if (batch_.size() > 1 && beast::buffer_bytes(batch_) <= kScratchSize * 2) {
                joined_.clear();
                for (const auto& b : batch_) joined_.append(static_cast<const char*>(b.data()), b.size());
                asio::async_write(stream_, asio::buffer(joined_), std::move(on_written));
                return;
            }
        }
        // batch_ holds at least one buffer here; one or two go out as a fixed pair, the second
        // left empty when absent.
        if (batch_.size() <= 2) {
            std::array<asio::const_buffer, 2> pair{batch_[0], batch_.size() > 1 ? batch_[1] : asio::const_buffer{}};
            asio::async_write(stream_, pair, std::move(on_written));
        } else {
            asio::async_write(stream_, batch_, std::move(on_written));
        }
    }

    // Runs only on plain connections; a piece is sent in chunks from segment_done_ on, resuming
    // after each wait for the socket to become writable.
    void send_file_piece() {
        if constexpr (!Tls) {
            const auto& s = plan_[segment_];
            auto& sock = socket();
            beast::error_code ec;
            // The socket is made non-blocking, so a full send buffer returns EAGAIN instead of
            // blocking the I/O thread.
            if (!sock.native_non_blocking()) sock.native_non_blocking(true, ec);
            while (segment_done_ < s.length) {
                off_t offset = static_cast<off_t>(s.offset + segment_done_);
                // At most 1 MiB per call, so an interrupted or partial send is resumed from the
                // updated segment_done_.
                const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(s.length - segment_done_, 1 << 20));
                const ssize_t n = ::sendfile(sock.native_handle(), s.file->fd(), &offset, chunk);
                if (n > 0) {
                    segment_done_ += static_cast<std::uint64_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    sock.async_wait(tcp::socket::wait_write,
                                    [self = this->shared_from_this()](const beast::error_code& ec) {
                                        if (ec) return self->close_now();
                                        self->send_file_piece();
                                    });
                    return;
                }
                return close_now();  // the file shrank, or the peer left
            }
            // The piece is done; send_next continues with the next segment.
            ++segment_;
            segment_done_ = 0;
            send_next();
        }
    }

    void exchange_done() {
        writer_.reset();
        // With keep-alive the same connection reads its next request, under a fresh read time-out.
        if (keep_alive_) return read_request();
        close_gracefully();
    }

    // ---- closing ---------------------------------------------------------

    void close_now() {
        beast::error_code ec;
        // Cancelling the timer and closing the socket makes every pending operation complete with
        // an error, and each handler returns without re-arming, releasing its hold on the
        // connection.
        timer_.cancel();
        socket().close(ec);
    }

    // Ends the connection after an answer: unread input is drained for a
    // moment, so the client sees the answer rather than a reset.
    void close_gracefully() {
        // The linger timer bounds the shutdown and the draining to one second before closing.
        arm(kLinger);
        if constexpr (Tls) {
            stream_.async_shutdown([self = this->shared_from_this()](const beast::error_code&) { self->close_now(); });
        } else {
            beast::error_code ec;
            // Only the sending side is shut, so the client gets the end of the answer while its
            // leftover input is still read.
            socket().shutdown(tcp::socket::shutdown_send, ec);
            if (ec) return close_now();
            drain();
        }
    }

    void drain() {
        // Everything read while draining is thrown away; the loop ends when the peer closes, a
        // read fails or the linger timer closes the socket.
        buffer_.consume(buffer_.size());
        socket().async_read_some(buffer_.prepare(4096),
                                 [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                                     if (ec) return self->close_now();
                                     self->drain();
                                 });
    }

    const std::string remote_;
    Stream stream_;
    asio::steady_timer timer_;
    std::shared_ptr<const ServerSettings> settings_;
    beast::flat_buffer buffer_;
    // Held in an optional so it can be dropped and rebuilt for each request.
    std::optional<RequestParser> parser_;
    Request request_;
    ResponseWriter writer_;
    RequestFacts facts_;
    // Set by finish; exchange_done uses it to choose between reading the next request and closing.
    bool keep_alive_ = false;
    // time_point::max means no write time-out.
    Clock::time_point write_deadline_{};
    // The serialized answer head filled by finish; it must stay unchanged until the first batch is
    // written.
    std::string head_;

    // Progress of the answer being sent.
    ResponseParts::Segment whole_body_;
    // Points into the writer's segments or at whole_body_, so neither may change while the answer
    // is being sent.
    std::span<const ResponseParts::Segment> plan_;
    std::size_t segment_ = 0;
    std::uint64_t segment_done_ = 0;
    bool head_sent_ = false;
    // Buffers point into head_, the body and scratch_; those must not change until the write
    // completes.
    std::vector<asio::const_buffer> batch_;
    std::unique_ptr<char[]> scratch_;
    // Holds a joined TLS batch and lives as long as the connection, so it outlasts the write.
    std::string joined_;
};

}  // namespace

// Nagle's algorithm is turned off, ignoring a failure, and the TLS or plain connection type is
// picked by whether the settings hold a TLS context.
void serve_connection(tcp::socket socket, std::shared_ptr<const ServerSettings> settings) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (settings->tls) {
        std::make_shared<Connection<true>>(std::move(socket), std::move(settings))->start();
    } else {
        std::make_shared<Connection<false>>(std::move(socket), std::move(settings))->start();
    }
}

}  // namespace talora::http::detail
