/*
 * Binds a TCP acceptor for one ListenerConfig and runs an accept loop on a single executor. Each
 * accepted socket is handed to serve_connection together with settings shared by all of this
 * listener's connections. start() does every step that can fail while the caller waits, and only
 * then marks the listener started and posts the first accept. stop() posts a flag and
 * cancellations to that executor, and the pending accept or retry wait then ends the loop through
 * finish(). finish() stores the single result under the mutex and wakes serve() and the
 * destructor, which both wait on finished_cv.
 */
#include "platform/http/listener.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/connection.hpp"
#include "platform/http/runtime.hpp"

namespace talora::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Every queued handler holds a shared_ptr to this state, so it outlives the Listener object while
// any callback is still pending.
struct Listener::State : std::enable_shared_from_this<State> {
    explicit State(ListenerConfig c) : config(std::move(c)) {}

    ListenerConfig config;
    std::shared_ptr<const detail::ServerSettings> settings;
    // The acceptor's context runs on one thread, so its work is serialised.
    std::optional<asio::io_context::executor_type> executor;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry_timer;
    std::chrono::milliseconds retry_delay{0};
    // Written by start() and read by port() from any thread, hence atomic.
    std::atomic<std::uint16_t> port{0};

    std::mutex mutex;
    std::condition_variable finished_cv;
    // started, finished and result are guarded by mutex. stopping is read and written only on the
    // executor, so it takes no lock.
    bool started = false;
    bool stopping = false;
    bool finished = false;
    Status result;

    void finish(Status status) {
        {
            std::lock_guard lock(mutex);
            // Only the first call counts; a later error or stop keeps the first result.
            if (finished) return;
            finished = true;
            result = std::move(status);
        }
        finished_cv.notify_all();
        boost::system::error_code ec;
        // finish runs only from accept and timer handlers, so this close also happens on the
        // executor, after the waiters have been woken.
        acceptor->close(ec);
    }

    void accept() {
        // Each socket is created on the context Runtime::next_io returns, so connections can be
        // placed on other I/O threads while the acceptor stays on its own executor.
        acceptor->async_accept(detail::Runtime::get().next_io(),
                               [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
                                   self->on_accept(ec, std::move(socket));
                               });
    }

    void on_accept(const boost::system::error_code& ec, tcp::socket socket) {
        // Checked before the error code: once stop() has run, even a connection that did arrive is
        // dropped (its socket closes at scope end) and the loop ends with no error.
        if (stopping) return finish(std::nullopt);
        if (!ec) {
            retry_delay = std::chrono::milliseconds(0);
            detail::serve_connection(std::move(socket), settings);
            return accept();
        }
        namespace err = asio::error;
        // These errors concern one failed connection or an interrupted call, so accepting starts
        // again at once.
        if (ec == err::connection_aborted || ec == err::try_again || ec == err::interrupted) return accept();
        if (ec == err::no_descriptors || ec == err::no_buffer_space || ec == err::no_memory ||
            ec == boost::system::errc::too_many_files_open_in_system) {
            // Out of descriptors or memory for a moment: wait and try again,
            // 5 ms doubling up to 1 s.
            retry_delay = retry_delay.count() == 0 ? std::chrono::milliseconds(5)
                                                   : std::min(retry_delay * 2, std::chrono::milliseconds(1000));
            retry_timer->expires_after(retry_delay);
            retry_timer->async_wait([self = shared_from_this()](auto) {
                // A timer cancelled by stop() also arrives here with stopping set, and this ends
                // the loop.
                if (self->stopping) return self->finish(std::nullopt);
                self->accept();
            });
            return;
        }
        // Any other error ends the listener, and serve() returns this Error.
        finish(Error{"accept tcp " + config.address + ": " + ec.message()});
    }
};

namespace {

struct Address {
    std::string host;
    std::uint16_t port = 0;
};

Result<Address> split_address(const std::string& address) {
    // The last colon splits host from port. "[::1]:8080" gives host "::1" and port 8080, while ":"
    // gives an empty host and port 0, which binds an ephemeral port.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return fail("listen tcp " + address + ": missing port in address");
    Address out;
    out.host = address.substr(0, colon);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
    }
    const std::string_view port = std::string_view(address).substr(colon + 1);
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars refuses signs and empty text. Trailing characters and values over 65535 are
        // refused as well, so "80x" and "70000" fail.
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
            return fail("listen tcp " + address + ": invalid port " + std::string(port));
        }
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

// System error texts as the standard network library writes them:
// "address already in use".
std::string os_text(const boost::system::error_code& ec) {
    std::string t = ec.message();
    if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] + ('a' - 'A'));
    return t;
}

Status open_acceptor(tcp::acceptor& acceptor, const std::string& address, const Address& where) {
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    if (where.host.empty()) {
        // Every local address: one IPv6 socket that takes IPv4 too, or IPv4
        // alone where the system has no IPv6.
        acceptor.open(tcp::v6(), ec);
        if (!ec) {
            // Clearing v6_only lets the one socket accept IPv4 peers as mapped addresses. If
            // setting the option fails, ec stays set and the socket error below is returned.
            acceptor.set_option(asio::ip::v6_only(false), ec);
            endpoint = tcp::endpoint(asio::ip::address_v6::any(), where.port);
        } else {
            // Reached only when an IPv6 socket cannot be opened.
            acceptor.open(tcp::v4(), ec);
            endpoint = tcp::endpoint(asio::ip::address_v4::any(), where.port);
        }
    } else {
        tcp::resolver resolver(acceptor.get_executor());
        auto results = resolver.resolve(where.host, std::to_string(where.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec || results.empty()) {
            return Error{"listen tcp " + address + ": lookup " + where.host + ": " +
                         (ec ? os_text(ec) : std::string("no such host"))};
        }
        endpoint = results.begin()->endpoint();
        acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return Error{"listen tcp " + address + ": socket: " + os_text(ec)};
    // Set before bind so the port can be bound again while connections from an earlier run are
    // still closing.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return Error{"listen tcp " + address + ": bind: " + os_text(ec)};
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"listen tcp " + address + ": listen: " + os_text(ec)};
    return std::nullopt;
}

}  // namespace

Listener::Listener(ListenerConfig config) : state_(std::make_shared<State>(std::move(config))) {}

// stop() does nothing before start() or after finish, and the wait is skipped when start() never
// succeeded, so destroying an unstarted or failed listener does not block.
Listener::~Listener() {
    stop();
    std::unique_lock lock(state_->mutex);
    if (state_->started) state_->finished_cv.wait(lock, [this] { return state_->finished; });
}

Status Listener::start() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // A second start after a successful one is refused. A start that failed leaves started
        // false.
        if (s.started) return Error{"listener " + s.config.address + " already started"};
    }
    if (!s.config.router) return Error{"listener " + s.config.address + " has no router"};
    auto where = split_address(s.config.address);
    if (!where) return where.error();

    // Built once here and then shared, read-only, by every connection of this listener.
    auto settings = std::make_shared<detail::ServerSettings>();
    settings->router = s.config.router;
    settings->read_timeout = s.config.read_timeout;
    settings->write_timeout = s.config.write_timeout;
    settings->max_body = s.config.max_body_bytes;
    settings->memory_body = s.config.memory_body_bytes;
    if (s.config.tls) {
        auto ctx = detail::make_tls_context(s.config.tls->cert_file, s.config.tls->key_file);
        if (!ctx) return ctx.error();
        settings->tls = std::move(*ctx);
    }
    s.settings = std::move(settings);

    s.executor.emplace(detail::Runtime::get().next_io().get_executor());
    s.acceptor.emplace(*s.executor);
    s.retry_timer.emplace(*s.executor);
    // On any socket, bind or listen failure the acceptor is closed and started stays false, so the
    // destructor does not wait.
    if (auto err = open_acceptor(*s.acceptor, s.config.address, *where)) {
        boost::system::error_code ec;
        s.acceptor->close(ec);
        return err;
    }
    boost::system::error_code ec;
    // Read back from the socket so that a requested port 0 reports the port actually bound.
    s.port = s.acceptor->local_endpoint(ec).port();
    {
        std::lock_guard lock(s.mutex);
        s.started = true;
    }
    // Posted rather than called, so every use of the acceptor, the timer and stopping happens on
    // that one executor.
    asio::post(*s.executor, [self = state_] { self->accept(); });
    return std::nullopt;
}

Status Listener::serve() {
    if (auto err = start()) return err;
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [this] { return state_->finished; });
    // The result is empty after stop() and holds the Error after an accept failure.
    return state_->result;
}

void Listener::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started || state_->finished) return;
    }
    // stop() only posts and returns at once; serve() or the destructor does the waiting.
    // Cancelling completes a pending async_accept with an error, and on_accept then sees stopping
    // and calls finish.
    asio::post(*state_->executor, [self = state_] {
        self->stopping = true;
        boost::system::error_code ec;
        self->acceptor->cancel(ec);
        self->retry_timer->cancel();
    });
}

std::uint16_t Listener::port() const noexcept { return state_->port; }

}  // namespace talora::http
