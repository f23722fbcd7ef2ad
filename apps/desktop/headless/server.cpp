// The one translation unit of the headless shell that uses Beast.
#include "server.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "assets/assets.hpp"
#include "base/args.hpp"
#include "request.hpp"
#include "base/product.hpp"

namespace zorv_headless {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Connections served at once; a new one beyond this displaces the longest-waiting idle connection
// that never showed the token, or is closed.
constexpr std::size_t max_connections = 64;
// A new connection must deliver its first request header within this time, a kept-alive one its
// next header within the idle time, and a body must arrive within the body time.
constexpr auto header_timeout = std::chrono::seconds(10);
constexpr auto idle_timeout = std::chrono::seconds(120);
constexpr auto body_timeout = std::chrono::seconds(30);
constexpr auto write_timeout = std::chrono::seconds(30);
constexpr std::uint32_t max_header_bytes = 16 * 1024;
// The most one read of a body asks for (Beast's own cap on a single read).
constexpr std::uint64_t max_body_read = 64 * 1024;
// An answer waits at most this long for an event stream to take the events before it; a stream
// still behind then is closed, so it holds up no later answer.
constexpr auto max_hold = std::chrono::milliseconds(500);
// The events a stream may have queued and not yet written; a stream that falls further behind is
// closed.
constexpr std::size_t max_stream_backlog = 1024 * 1024;
// After a failed accept (out of descriptors), the next try waits this long.
constexpr auto accept_backoff = std::chrono::milliseconds(100);

using ZeroingChars = zorv_crypto::ZeroingAllocator<char>;
using SecretBody = http::basic_string_body<char, std::char_traits<char>, ZeroingChars>;
using ReadBuffer = beast::basic_flat_buffer<ZeroingChars>;
using SharedText = std::shared_ptr<const zorv_crypto::SecretString>;

// A response body that shares its text with whoever else holds it (a list answer the state keeps):
// nothing is copied on the way out, and the text is wiped when its last holder lets it go.
struct SharedTextBody {
    using value_type = SharedText;

    static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (given_ || !body_ || body_->empty()) return boost::none;
            given_ = true;
            return std::make_pair(net::const_buffer(body_->data(), body_->size()), false);
        }

    private:
        const value_type& body_;
        bool given_ = false;
    };
};

std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

template <class S> void wipe(S& s) {
    zorv_crypto::secure_wipe(s.data(), s.capacity());
    s.clear();
}

std::string json_text(std::string_view s) {
    return nlohmann::json(std::string(s)).dump();
}

} // namespace

class Session;
class EventStream;

struct Server::Impl {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_retry{ioc};
    zorv_crypto::SecretString token;
    std::uint16_t port = 0;
    InvokeHandler invoke;
    std::map<std::pair<std::string, std::string>, ControlHandler> controls;
    std::thread thread;
    std::atomic<bool> stopped{false};
    bool started = false;

    // Touched on the server thread only.
    std::uint64_t event_seq = 0;
    std::vector<std::weak_ptr<EventStream>> streams;
    std::list<std::weak_ptr<Session>> sessions; // oldest first
    struct Held {
        std::uint64_t id;
        std::uint64_t barrier;
        std::unique_ptr<net::steady_timer> timer;
        std::move_only_function<void()> release;
    };
    std::list<Held> held;
    std::uint64_t next_hold_id = 0;

    std::weak_ptr<Impl> self;

    void accept();
    void admit(tcp::socket socket);
    void broadcast(std::string text);
    // Runs `release` once every open event stream has written every event emitted so far.
    void hold_until_streamed(std::move_only_function<void()> release);
    void release_ready();
    [[nodiscard]] bool streamed_up_to(std::uint64_t barrier);
    void close_streams_behind(std::uint64_t barrier);
    // Forgets the connections that have closed; gives how many are left.
    std::size_t open_connections();
    void shutdown_all();
};

// One event stream: the response header, then one chunk per event, until the client goes away.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    EventStream(beast::tcp_stream stream, Server::Impl* impl, std::uint64_t seen, bool chunked)
        : stream_(std::move(stream)), impl_(impl), written_(seen), chunked_(chunked) {}

    void start() {
        stream_.expires_never();
        std::string header =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
        header += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
        push(written_, std::move(header));
        watch_close();
        write_next();
    }

    void enqueue(std::uint64_t seq, const std::string& event) {
        if (!open_) {
            return;
        }
        if (chunked_) {
            char len[32];
            std::snprintf(len, sizeof len, "%zx\r\n", event.size());
            push(seq, std::string(len) + event + "\r\n");
        } else {
            push(seq, event);
        }
        if (backlog_ > max_stream_backlog) {
            close(); // a reader this far behind would only grow the queue without bound
            return;
        }
        write_next();
    }

    // Whether every event up to `seq` has been handed to the kernel; a closed stream takes nothing more.
    [[nodiscard]] bool has_written(std::uint64_t seq) const { return !open_ || written_ >= seq; }
    [[nodiscard]] bool open() const { return open_; }

    void close() {
        if (!open_) {
            return;
        }
        open_ = false;
        for (auto& [seq, text] : queue_) {
            wipe(text);
        }
        queue_.clear();
        backlog_ = 0;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
    void push(std::uint64_t seq, std::string text) {
        backlog_ += text.size();
        queue_.emplace_back(seq, std::move(text));
    }

    void write_next() {
        if (writing_ || queue_.empty() || !open_) {
            return;
        }
        writing_ = true;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        net::async_write(
            stream_, net::buffer(current_.second),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        writing_ = false;
        backlog_ -= std::min(backlog_, current_.second.size());
        wipe(current_.second);
        if (ec) {
            close();
        } else {
            written_ = std::max(written_, current_.first);
            write_next();
        }
        impl_->release_ready();
    }

    // The client never sends anything on an event stream: any read completion means it went away.
    void watch_close() {
        stream_.socket().async_read_some(net::buffer(sink_),
                                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                             if (ec) {
                                                 self->close();
                                                 self->impl_->release_ready();
                                             } else {
                                                 self->watch_close();
                                             }
                                         });
    }

    beast::tcp_stream stream_;
    Server::Impl* impl_;
    std::deque<std::pair<std::uint64_t, std::string>> queue_;
    std::pair<std::uint64_t, std::string> current_;
    std::size_t backlog_ = 0;
    std::uint64_t written_;
    bool chunked_;
    bool writing_ = false;
    bool open_ = true;
    std::array<char, 256> sink_{};
};

// One HTTP connection: requests one after another (keep-alive), each answered before the next read.
// Each request is read in two steps: the header, which alone decides whether the client may go on,
// then the body, within the route's limit.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Server::Impl> impl)
        : impl_(std::move(impl)), stream_(std::move(socket)) {}

    void start() { read_header(header_timeout); }

    // Whether the connection waits for a request and has never shown the token: the first to give
    // way when the connections run out.
    [[nodiscard]] bool idle() const { return idle_ && open_; }
    [[nodiscard]] bool trusted() const { return trusted_; }
    [[nodiscard]] bool open() const { return open_; }

    void close() {
        if (upgraded_ || !open_) {
            return; // the connection now belongs to an event stream, or is gone
        }
        open_ = false;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
        wipe_buffer();
    }

    // The server is stopping: an answer being written goes out first, then the connection closes.
    void end() {
        ending_ = true;
        if (!writing_) close();
    }

private:
    void read_header(std::chrono::steady_clock::duration timeout) {
        idle_ = true;
        head_.emplace();
        head_->header_limit(max_header_bytes);
        // The announced length is judged with the route (413 after the token check), not here.
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(timeout);
        http::async_read_header(
            stream_, buffer_, *head_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        idle_ = false;
        if (ec == http::error::end_of_stream || !open_) {
            close();
            return;
        }
        if (read_failed(ec)) {
            return;
        }
        const auto& req = head_->get();
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        RequestHead head{view(req.method_string()), view(req.target()), view(req[http::field::host]),
                         view(req["X-Zorv-Token"]), std::nullopt, head_->chunked()};
        if (const auto length = head_->content_length()) {
            head.content_length = *length;
        }
        const Verdict verdict = judge(head, impl_->port, impl_->token);
        if (verdict.status != 0) {
            // The rest of the request is never read: answer and close.
            keep_alive_ = false;
            respond(static_cast<http::status>(verdict.status), json_text(verdict.reason));
            return;
        }
        route_ = verdict.route;
        method_ = std::string(view(req.method_string()));
        path_ = std::string(verdict.path);
        if (route_ == Route::Page) {
            serve_page(path_);
            return;
        }
        trusted_ = true;
        if (route_ == Route::Events) {
            open_event_stream();
            return;
        }
        if (route_ == Route::Version) {
            respond(http::status::ok, json_text(zorv_app::product::version));
            return;
        }
        // Beast reads as much as the buffer has room for, and no less than 512 bytes: a buffer left at
        // the header's size took a long body 512 bytes per read, each read one more trip through the
        // reactor and its timer (a 60 kB argument cost over a hundred). Room for the announced body,
        // up to what one read takes, is made first.
        if (head.content_length) {
            buffer_.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer_.size() + *head.content_length, max_body_read)));
        }
        body_.emplace(std::move(*head_));
        head_.reset();
        body_->body_limit(verdict.body_limit);
        stream_.expires_after(body_timeout);
        http::async_read(stream_, buffer_, *body_,
                         [self = shared_from_this()](beast::error_code body_ec, std::size_t) {
                             self->on_body(body_ec);
                         });
    }

    void on_body(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            respond(http::status::payload_too_large, json_text("request body too large"));
            return;
        }
        if (read_failed(ec)) {
            return;
        }
        auto& body = body_->get().body();
        if (route_ == Route::Invoke) {
            invoke(body);
        } else {
            control(body);
        }
        wipe(body);
        body_.reset();
        wipe_buffer();
    }

    // A request the HTTP parser refuses is answered and the connection closed; any other read failure
    // (a time-out, a reset, the server stopping) just closes it. False when the read went well.
    bool read_failed(beast::error_code ec) {
        if (!ec) {
            return false;
        }
        if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
            keep_alive_ = false;
            respond(http::status::bad_request, json_text("malformed request"));
        } else {
            close();
        }
        return true;
    }

    void invoke(const zorv_crypto::SecretStringBase& body) {
        if (!impl_->invoke) {
            respond(http::status::service_unavailable, json_text("no command handler"));
            return;
        }
        auto parsed = zorv_app::args::parse_bounded(std::string_view(body.data(), body.size()));
        if (!parsed) {
            respond(http::status::bad_request, json_text("invalid invoke request: " + parsed.error()));
            return;
        }
        zorv_app::Payload request(std::move(*parsed)); // wiped when dropped, whatever happens
        const auto& json = *request.json();
        const auto cmd = json.is_object() ? json.find("cmd") : json.end();
        if (!json.is_object() || cmd == json.end() || !cmd->is_string()) {
            respond(http::status::bad_request, json_text("invalid invoke request"));
            return;
        }
        std::string name = cmd->get<std::string>();
        nlohmann::json args = nlohmann::json::object();
        if (auto it = json.find("args"); it != json.end() && !it->is_null()) {
            args = *it;
        }
        impl_->invoke(zorv_app::CommandMessage{std::move(name), zorv_app::Payload(std::move(args)), responder()});
    }

    void control(const zorv_crypto::SecretStringBase& body) {
        const auto it = impl_->controls.find({method_, path_});
        if (it == impl_->controls.end()) {
            respond(http::status::not_found, json_text("not found"));
            return;
        }
        auto parsed = body.empty() ? std::expected<nlohmann::json, std::string>(nlohmann::json::object())
                                   : zorv_app::args::parse_bounded(std::string_view(body.data(), body.size()));
        if (!parsed) {
            respond(http::status::bad_request, json_text("invalid JSON body"));
            return;
        }
        it->second(zorv_app::Payload(std::move(*parsed)), responder());
    }

    void open_event_stream() {
        upgraded_ = true;
        auto stream =
            std::make_shared<EventStream>(std::move(stream_), impl_.get(), impl_->event_seq, version_ >= 11);
        impl_->streams.push_back(stream);
        stream->start();
    }

    // The answer travels to the server thread and waits there for the event streams.
    zorv_app::Responder responder() {
        return zorv_app::Responder([self = shared_from_this()](zorv_app::Answer answer) mutable {
            Server::Impl* impl = self->impl_.get();
            if (impl->stopped.load()) {
                return;
            }
            net::post(impl->ioc, [self = std::move(self), answer = std::move(answer)]() mutable {
                Server::Impl* server = self->impl_.get();
                server->hold_until_streamed([self, answer = std::move(answer)]() mutable {
                    self->respond(answer.resolved ? http::status::ok : http::status::bad_request,
                                  std::move(answer.value).take_shared());
                });
            });
        });
    }

    // "/", any asset path, and any other path outside /__zorv/ (the page's own routes) as the page.
    void serve_page(std::string_view path) {
        const zorv_app::assets::Asset* asset = zorv_app::assets::lookup(path);
        if (asset == nullptr) {
            respond(http::status::service_unavailable, json_text("the page is not built"));
            return;
        }
        res_ = http::response<SharedTextBody>(http::status::ok, version_);
        res_.set(http::field::content_type, std::string(asset->content_type));
        res_.set("Content-Security-Policy", std::string(zorv_app::assets::content_security_policy));
        res_.set(http::field::cache_control, "no-store");
        res_.set("X-Content-Type-Options", "nosniff");
        res_.keep_alive(keep_alive_);
        res_.body() = std::make_shared<const zorv_crypto::SecretString>(
            std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));
        res_.prepare_payload();
        send();
    }

    void respond(http::status status, std::string_view body) {
        respond(status, std::make_shared<const zorv_crypto::SecretString>(body));
    }

    // The answer's text becomes the response body as it is: a long list is not copied again.
    void respond(http::status status, SharedText body) {
        if (!open_) {
            return;
        }
        res_ = http::response<SharedTextBody>(status, version_);
        res_.set(http::field::content_type, "application/json");
        res_.set(http::field::cache_control, "no-store");
        res_.keep_alive(keep_alive_);
        res_.body() = std::move(body);
        res_.prepare_payload();
        send();
    }

    void send() {
        writing_ = true;
        stream_.expires_after(write_timeout);
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_write(ec);
        });
    }

    void on_write(beast::error_code ec) {
        writing_ = false;
        res_.body().reset();
        if (ec || !keep_alive_ || ending_) {
            close();
            return;
        }
        read_header(idle_timeout);
    }

    // The bytes of the requests read so far, a password among them, do not stay in the buffer.
    void wipe_buffer() {
        if (buffer_.size() != 0) {
            return; // a pipelined request waits there; it is wiped after its own turn
        }
        buffer_.clear();
        const auto whole = buffer_.prepare(buffer_.capacity());
        zorv_crypto::secure_wipe(whole.data(), whole.size());
        buffer_.commit(0);
    }

    // First, so that it goes last: the connection's socket and timer belong to the server's io_context,
    // which this may be the last to hold (an answer delivered from a runtime thread after the server
    // object has gone), and must not outlive it.
    std::shared_ptr<Server::Impl> impl_;
    beast::tcp_stream stream_;
    ReadBuffer buffer_;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<SecretBody>> body_;
    http::response<SharedTextBody> res_;
    Route route_ = Route::Invoke;
    std::string method_;
    std::string path_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool upgraded_ = false;
    bool idle_ = true;
    bool trusted_ = false;
    bool open_ = true;
    bool writing_ = false;
    bool ending_ = false;
};

void Server::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: try again later instead of spinning on the failure.
            accept_retry.expires_after(accept_backoff);
            accept_retry.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec && acceptor.is_open()) {
                    accept();
                }
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

std::size_t Server::Impl::open_connections() {
    std::erase_if(sessions, [](const auto& w) {
        auto s = w.lock();
        return !s || !s->open();
    });
    return sessions.size();
}

void Server::Impl::admit(tcp::socket socket) {
    auto keep = self.lock();
    if (!keep) {
        return;
    }
    if (open_connections() >= max_connections) {
        // Make room by closing the oldest idle connection that never showed the token, else the
        // oldest idle one; when every connection is busy the newcomer is turned away.
        std::shared_ptr<Session> victim;
        for (const auto& w : sessions) {
            if (auto s = w.lock(); s && s->idle() && !s->trusted()) {
                victim = s;
                break;
            }
        }
        for (const auto& w : sessions) {
            if (victim) break;
            if (auto s = w.lock(); s && s->idle()) victim = s;
        }
        if (!victim) {
            beast::error_code ec;
            socket.close(ec);
            return;
        }
        victim->close();
        open_connections();
    }
    auto session = std::make_shared<Session>(std::move(socket), std::move(keep));
    sessions.push_back(session);
    session->start();
}

void Server::Impl::broadcast(std::string text) {
    const std::uint64_t seq = ++event_seq;
    std::erase_if(streams, [](const auto& w) { return w.expired(); });
    for (const auto& w : streams) {
        if (auto s = w.lock()) {
            s->enqueue(seq, text);
        }
    }
    wipe(text);
}

bool Server::Impl::streamed_up_to(std::uint64_t barrier) {
    for (const auto& w : streams) {
        if (auto s = w.lock(); s && !s->has_written(barrier)) {
            return false;
        }
    }
    return true;
}

void Server::Impl::close_streams_behind(std::uint64_t barrier) {
    for (const auto& w : streams) {
        if (auto s = w.lock(); s && !s->has_written(barrier)) {
            s->close();
        }
    }
}

void Server::Impl::hold_until_streamed(std::move_only_function<void()> release) {
    const std::uint64_t barrier = event_seq;
    if (streamed_up_to(barrier)) {
        release();
        return;
    }
    const std::uint64_t id = ++next_hold_id;
    auto timer = std::make_unique<net::steady_timer>(ioc, max_hold);
    timer->async_wait([this, id](beast::error_code ec) {
        if (ec) {
            return;
        }
        const auto it = std::find_if(held.begin(), held.end(), [id](const Held& h) { return h.id == id; });
        if (it != held.end()) {
            close_streams_behind(it->barrier);
            auto due = std::move(it->release);
            held.erase(it);
            due();
        }
    });
    held.push_back(Held{id, barrier, std::move(timer), std::move(release)});
}

void Server::Impl::release_ready() {
    std::vector<std::move_only_function<void()>> ready;
    for (auto it = held.begin(); it != held.end();) {
        if (streamed_up_to(it->barrier)) {
            it->timer->cancel();
            ready.push_back(std::move(it->release));
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& r : ready) {
        r();
    }
}

void Server::Impl::shutdown_all() {
    beast::error_code ec;
    acceptor.close(ec);
    accept_retry.cancel();
    for (const auto& w : streams) {
        if (auto s = w.lock()) {
            s->close();
        }
    }
    // With the streams closed, every answer held back for them is due: it goes out before its
    // connection closes. A request still waiting for its answer is dropped with its connection.
    release_ready();
    for (const auto& w : sessions) {
        if (auto s = w.lock()) {
            s->end();
        }
    }
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    stop();
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen(std::uint16_t port,
                                                                   zorv_crypto::SecretString token) {
    auto impl = std::make_shared<Impl>();
    impl->self = impl;
    impl->token = std::move(token);
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    if (impl->acceptor.open(endpoint.protocol(), ec); ec) {
        return std::unexpected("cannot open a socket: " + ec.message());
    }
    if (impl->acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) {
        return std::unexpected("cannot set up the socket: " + ec.message());
    }
    if (impl->acceptor.bind(endpoint, ec); ec) {
        return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    if (impl->acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
        return std::unexpected("cannot listen: " + ec.message());
    }
    impl->port = impl->acceptor.local_endpoint(ec).port();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const noexcept {
    return impl_->port;
}

namespace {

// Events go to the server thread, which numbers them and queues them on every open stream.
class StreamSink final : public zorv_app::events::EventSink {
public:
    explicit StreamSink(std::weak_ptr<Server::Impl> impl) : impl_(std::move(impl)) {}

    void emit(std::string_view name, std::string_view payload_json) noexcept override {
        try {
            auto impl = impl_.lock();
            if (!impl || impl->stopped.load()) {
                return;
            }
            std::string text = "event: ";
            text.append(name);
            text += "\ndata: ";
            text.append(payload_json);
            text += "\n\n";
            Server::Impl* raw = impl.get();
            net::post(raw->ioc, [raw, text = std::move(text)]() mutable { raw->broadcast(std::move(text)); });
        } catch (...) {
            // Emission failures never reach the emitter.
        }
    }

private:
    std::weak_ptr<Server::Impl> impl_;
};

} // namespace

std::shared_ptr<zorv_app::events::EventSink> Server::event_sink() const {
    return std::make_shared<StreamSink>(impl_);
}

void Server::on_invoke(InvokeHandler handler) {
    impl_->invoke = std::move(handler);
}

void Server::add_control(std::string method, std::string path, ControlHandler handler) {
    impl_->controls[{std::move(method), std::move(path)}] = std::move(handler);
}

void Server::start() {
    if (impl_->started) {
        return;
    }
    impl_->started = true;
    impl_->accept();
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] {
        pthread_setname_np(pthread_self(), "zorv-http");
        impl->ioc.run();
    });
}

void Server::stop() {
    if (impl_->stopped.exchange(true)) {
        return;
    }
    if (!impl_->started) {
        return;
    }
    Impl* impl = impl_.get();
    net::post(impl->ioc, [impl] { impl->shutdown_all(); });
    // With every socket closed the loop runs out of work and returns.
    impl_->thread.join();
}

} // namespace zorv_headless
