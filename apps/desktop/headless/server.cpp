// The one translation unit of the headless shell that uses Beast.
#include "server.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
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
#include "runtime/product.hpp"
#include "zorv/crypto/ct.hpp"

namespace zorv_headless {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t max_body_bytes = 8u << 20;
constexpr auto io_timeout = std::chrono::seconds(60);
// An answer waits at most this long for a stalled event stream to take the events before it.
constexpr auto max_hold = std::chrono::seconds(2);

std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

void wipe(std::string& s) {
    zorv_crypto::secure_wipe(s.data(), s.capacity());
    s.clear();
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of `name` in a query string, if present.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            return pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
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
    std::vector<std::weak_ptr<Session>> sessions;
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
    void broadcast(std::string text);
    // Runs `release` once every open event stream has written every event emitted so far.
    void hold_until_streamed(std::move_only_function<void()> release);
    void release_ready();
    [[nodiscard]] bool streamed_up_to(std::uint64_t barrier);
    [[nodiscard]] bool host_ok(std::string_view host) const;
    [[nodiscard]] bool token_ok(std::string_view given) const;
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
        queue_.emplace_back(written_, std::move(header));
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
            queue_.emplace_back(seq, std::string(len) + event + "\r\n");
        } else {
            queue_.emplace_back(seq, event);
        }
        write_next();
    }

    // Whether every event up to `seq` has been handed to the kernel; a closed stream takes nothing more.
    [[nodiscard]] bool has_written(std::uint64_t seq) const { return !open_ || written_ >= seq; }

    void close() {
        if (!open_) {
            return;
        }
        open_ = false;
        queue_.clear();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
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
    std::uint64_t written_;
    bool chunked_;
    bool writing_ = false;
    bool open_ = true;
    std::array<char, 256> sink_{};
};

// One HTTP connection: requests one after another (keep-alive), each answered before the next read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Server::Impl> impl)
        : stream_(std::move(socket)), impl_(std::move(impl)) {}

    void start() { read(); }

    void close() {
        if (upgraded_) {
            return; // the connection now belongs to an event stream
        }
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(max_body_bytes);
        stream_.expires_after(io_timeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            respond(http::status::payload_too_large, json_text("request body too large"));
            return;
        }
        if (ec == http::error::end_of_stream) {
            close();
            return;
        }
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()) {
            keep_alive_ = false;
            respond(http::status::bad_request, json_text("malformed request"));
            return;
        }
        if (ec) {
            close(); // timeout, reset, or the server is stopping
            return;
        }
        handle(parser_->get());
    }

    void handle(http::request<http::string_body>& req) {
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        std::string body = std::move(req.body());
        wipe(req.body());
        if (!impl_->host_ok(view(req[http::field::host]))) {
            wipe(body);
            respond(http::status::forbidden, json_text("forbidden host"));
            return;
        }
        const std::string_view target = view(req.target());
        const std::size_t q = target.find('?');
        const std::string_view path = target.substr(0, q);
        const std::string_view query =
            q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        const bool is_get = req.method() == http::verb::get;
        // The page's own files hold no data: they are served without the token, as the window serves them.
        if (!path.starts_with("/__zorv/")) {
            wipe(body);
            serve_page(req.method(), path);
            return;
        }
        std::string_view given = view(req["X-Zorv-Token"]);
        if (given.empty() && is_get) {
            given = query_param(query, "token").value_or(std::string_view());
        }
        if (!impl_->token_ok(given)) {
            wipe(body);
            respond(http::status::unauthorized, json_text("missing or wrong token"));
            return;
        }
        if (path == "/__zorv/invoke") {
            invoke(req.method(), body);
        } else if (path == "/__zorv/events") {
            if (!is_get) {
                respond(http::status::method_not_allowed, json_text("use GET"));
                return;
            }
            open_event_stream();
        } else if (path == "/__zorv/version") {
            if (!is_get) {
                respond(http::status::method_not_allowed, json_text("use GET"));
                return;
            }
            respond(http::status::ok, json_text(zorv_app::product::version));
        } else if (path.starts_with("/__zorv/test/")) {
            control(std::string(view(req.method_string())), std::string(path), body);
        } else {
            respond(http::status::not_found, json_text("not found"));
        }
        wipe(body);
    }

    // "/", any asset path, and any other path outside /__zorv/ (the page's own routes) as the page.
    void serve_page(http::verb method, std::string_view path) {
        if (method != http::verb::get) {
            respond(http::status::method_not_allowed, json_text("use GET"));
            return;
        }
        const zorv_app::assets::Asset* asset = zorv_app::assets::lookup(path);
        if (asset == nullptr) {
            respond(http::status::service_unavailable, json_text("the page is not built"));
            return;
        }
        res_ = http::response<http::string_body>(http::status::ok, version_);
        res_.set(http::field::content_type, std::string(asset->content_type));
        res_.set("Content-Security-Policy",
                 std::string(zorv_app::assets::content_security_policy));
        res_.set(http::field::cache_control, "no-store");
        res_.set("X-Content-Type-Options", "nosniff");
        res_.keep_alive(keep_alive_);
        res_.body().assign(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
        res_.prepare_payload();
        send();
    }

    void invoke(http::verb method, std::string& body) {
        if (!impl_->invoke) {
            respond(http::status::service_unavailable, json_text("no command handler"));
            return;
        }
        if (method != http::verb::post) {
            respond(http::status::method_not_allowed, json_text("use POST"));
            return;
        }
        nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            respond(http::status::bad_request, json_text("invalid invoke request"));
            return;
        }
        nlohmann::json args = nlohmann::json::object();
        if (auto it = request.find("args"); it != request.end() && !it->is_null()) {
            args = std::move(*it);
        }
        impl_->invoke(zorv_app::CommandMessage{request["cmd"].get<std::string>(),
                                               zorv_app::Payload(std::move(args)), responder()});
    }

    void control(std::string method, std::string path, std::string& body) {
        const auto it = impl_->controls.find({method, path});
        if (it == impl_->controls.end()) {
            respond(http::status::not_found, json_text("not found"));
            return;
        }
        nlohmann::json parsed =
            body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded()) {
            respond(http::status::bad_request, json_text("invalid JSON body"));
            return;
        }
        it->second(zorv_app::Payload(std::move(parsed)), responder());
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
                Server::Impl* impl = self->impl_.get();
                impl->hold_until_streamed([self, answer = std::move(answer)]() mutable {
                    self->respond(answer.resolved ? http::status::ok : http::status::bad_request,
                                  answer.value.dump());
                });
            });
        });
    }

    void respond(http::status status, std::string body) {
        res_ = http::response<http::string_body>(status, version_);
        res_.set(http::field::content_type, "application/json");
        res_.set(http::field::cache_control, "no-store");
        res_.keep_alive(keep_alive_);
        res_.body() = std::move(body);
        res_.prepare_payload();
        send();
    }

    void send() {
        stream_.expires_after(io_timeout);
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_write(ec);
        });
    }

    void on_write(beast::error_code ec) {
        wipe(res_.body());
        if (ec || !keep_alive_) {
            close();
            return;
        }
        read();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> res_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool upgraded_ = false;
    std::shared_ptr<Server::Impl> impl_;
};

void Server::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) {
            return;
        }
        if (!ec) {
            if (auto keep = self.lock()) {
                auto session = std::make_shared<Session>(std::move(socket), std::move(keep));
                std::erase_if(sessions, [](const auto& w) { return w.expired(); });
                sessions.push_back(session);
                session->start();
            }
        }
        accept();
    });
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
            auto release = std::move(it->release);
            held.erase(it);
            release();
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

bool Server::Impl::host_ok(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || iequals(name, "localhost");
}

bool Server::Impl::token_ok(std::string_view given) const {
    const auto* g = reinterpret_cast<const std::uint8_t*>(given.data());
    return zorv_crypto::ct::declassify(zorv_crypto::ct::bytes_eq({g, given.size()}, token.bytes()));
}

void Server::Impl::shutdown_all() {
    beast::error_code ec;
    acceptor.close(ec);
    for (const auto& w : streams) {
        if (auto s = w.lock()) {
            s->close();
        }
    }
    for (const auto& w : sessions) {
        if (auto s = w.lock()) {
            s->close();
        }
    }
    held.clear();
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
