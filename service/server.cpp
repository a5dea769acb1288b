// All of Boost.Beast and Asio stays in this file: they are slow to compile.
#include "server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <unordered_set>

#include "api.h"
#include "link_preview.h"
#include "realtime.h"

namespace zorvi::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxClientMessageBytes = 64 * 1024;
// Past this a peer is not talking our protocol; Beast ends the connection.
constexpr std::size_t kHardMessageLimit = 16 * 1024 * 1024;
// What a subscriber may have waiting to be sent. One who falls this far
// behind is dropped and catches up through channel sync when it reconnects.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// Time a dropped subscriber gets to take its close frame before the socket
// goes; only the message being written when it was dropped waits that long.
constexpr auto kDropGrace = 30s;
constexpr std::size_t kMaxPreviewsInFlight = 32;
// Out of descriptors, accepting again at once would only spin: wait, then
// retry, and say so at most once in a while.
constexpr auto kAcceptRetryDelay = 100ms;
constexpr auto kAcceptErrorLogInterval = 10s;
constexpr int kPreviewThreads = 2;
constexpr auto kRequestTimeout = 30s;
constexpr auto kShutdownGrace = 2s;

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

std::string format_endpoint(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

class HttpSession;
class WsSession;

}  // namespace

void log_line(const std::string& message) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "zorvi-service: " << message << std::endl;
}

struct Server::Impl {
  Impl(Store& the_store, const ServerConfig& the_config)
      : store(the_store), config(the_config), acceptor(ioc), signals(ioc), grace_timer(ioc) {}
  ~Impl() {
    store_thread.join();
    previews.join();
    // Sessions still owned by queued handlers die with the loop below;
    // from here on they must not touch the timer.
    tearing_down = true;
  }

  void start_accepting();
  void accept_failed(const beast::error_code& ec);
  void begin_shutdown();
  void session_ended();
  void fetch_preview(std::string url, std::function<void(LinkPreview)> done);
  // Answers the request on the store thread, then calls `done` with it and
  // its outcome back on the loop.
  void handle_off_loop(HttpRequest request, std::function<void(HttpRequest, ApiOutcome)> done);

  Store& store;
  ServerConfig config;
  std::optional<Api> api;
  RealtimeHub hub;
  std::unordered_set<HttpSession*> http_sessions;
  std::unordered_set<WsSession*> ws_sessions;
  bool stopping = false;
  bool tearing_down = false;
  std::size_t previews_in_flight = 0;
  std::atomic<bool> previews_cancelled{false};
  LinkPreviewOptions preview_options;
  std::size_t accept_errors_unlogged = 0;
  std::chrono::steady_clock::time_point last_accept_error_log{};

  // Declared after the state above so it is destroyed before it: pending
  // handlers own sessions, and sessions unregister from that state.
  asio::io_context ioc{1};
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer grace_timer;
  asio::steady_timer accept_retry_timer{ioc};
  // Destroyed first: join the workers while the loop they post to exists.
  asio::thread_pool previews{kPreviewThreads};
  // The Store is used from this one thread only, so a heavy read or a slow
  // disk never holds up the sockets the loop serves.
  asio::thread_pool store_thread{1};
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession>, public RealtimeHub::Connection {
 public:
  WsSession(Server::Impl& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}

  ~WsSession() override {
    end();
    server_.ws_sessions.erase(this);
    server_.session_ended();
  }

  void start(http::request<http::string_body> request) {
    server_.ws_sessions.insert(this);
    beast::get_lowest_layer(ws_).expires_never();
    // Idle connections get a ping after half a minute and are dropped when
    // nothing comes back; browsers answer pings by themselves.
    ws_.set_option(websocket::stream_base::timeout{30s, 60s, true});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "zorvi-service");
    }));
    ws_.read_message_max(kHardMessageLimit);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  void send(std::shared_ptr<const std::string> message) override {
    if (!open_ || closing_) return;
    if (!queue_.empty() && queued_bytes_ + message->size() > kMaxQueuedBytes) {
      // A reader this far behind would only grow our memory; it reconnects
      // and catches up through channel sync.
      log_line("error: dropped a WebSocket subscriber that fell " +
               std::to_string(queued_bytes_ / 1024) + " KiB behind");
      return close_with(websocket::close_reason(websocket::close_code::try_again_later,
                                                "Too far behind; reconnect and catch up"));
    }
    queued_bytes_ += message->size();
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void shutdown() { close_with(websocket::close_code::going_away); }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    server_.hub.open(*this);
    if (server_.stopping) return shutdown();
    read();
  }

  void read() {
    ws_.async_read_some(buffer_, kMaxClientMessageBytes,
                        beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  // Messages are read piece by piece so an oversized one can be skipped and
  // answered with an error while the connection stays up.
  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return end();
    if (!discarding_ && buffer_.size() > kMaxClientMessageBytes) discarding_ = true;
    if (discarding_) buffer_.consume(buffer_.size());
    if (ws_.is_message_done()) {
      if (discarding_) {
        server_.hub.receive_oversize(*this);
      } else {
        try {
          server_.hub.receive(*this, beast::buffers_to_string(buffer_.data()));
        } catch (const std::exception& error) {
          log_line(std::string("error: WebSocket message failed: ") + error.what());
        }
      }
      buffer_.consume(buffer_.size());
      discarding_ = false;
    }
    read();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (ec) return end();
    if (closing_) return close_now();
    if (!queue_.empty()) write_next();
  }

  // Drops what waits (the message being written stays until its write
  // ends) and closes once the socket is free, or at the latest after the
  // grace: a peer that reads nothing must not keep the connection.
  void close_with(websocket::close_reason reason) {
    if (!open_ || closing_) return;
    closing_ = true;
    close_reason_ = std::move(reason);
    while (queue_.size() > (writing_ ? 1 : 0)) {
      queued_bytes_ -= queue_.back()->size();
      queue_.pop_back();
    }
    drop_timer_.expires_after(kDropGrace);
    drop_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      }
    });
    if (!writing_) close_now();
  }

  void close_now() {
    ws_.async_close(close_reason_,
                    [self = shared_from_this()](beast::error_code) { self->drop_timer_.cancel(); });
  }

  void end() {
    if (!open_) return;
    open_ = false;
    server_.hub.close(*this);
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  // The front message is the one being written while writing_ is set.
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  websocket::close_reason close_reason_;
  asio::steady_timer drop_timer_{ws_.get_executor()};
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool discarding_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    from_loopback_ = !ec && is_loopback(peer.address());
  }

  ~HttpSession() {
    server_.http_sessions.erase(this);
    server_.session_ended();
  }

  void start() {
    server_.http_sessions.insert(this);
    read();
  }

  // Ends a connection that is waiting for its next request; one that is
  // answering finishes its answer first.
  void shutdown() {
    if (!waiting_for_request_) return;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    stream_.expires_after(kRequestTimeout);
    waiting_for_request_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    waiting_for_request_ = false;
    if (ec == http::error::body_limit) {
      return reply_error(413, "Request body is larger than 64 KiB");
    }
    if (ec == http::error::header_limit) return reply_error(431, "Request headers are too large");
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return reply_error(400, "Malformed HTTP request");
    }
    if (ec) return close();

    auto& message = parser_->get();
    const std::string target(message.target());
    const std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(message) && path == "/ws") {
      stream_.expires_never();
      std::make_shared<WsSession>(server_, stream_.release_socket())->start(parser_->release());
      return;
    }

    HttpRequest request{std::string(message.method_string()),
                        target,
                        std::string(message[http::field::content_type]),
                        std::string(message[http::field::origin]),
                        std::string(message[http::field::host]),
                        std::string(message[http::field::access_control_request_headers]),
                        from_loopback_,
                        std::move(message.body())};
    for (const auto& field : message) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    keep_alive_ = message.keep_alive();
    server_.handle_off_loop(std::move(request),
                            [self = shared_from_this()](HttpRequest handled, ApiOutcome outcome) {
                              self->answer(std::move(handled), std::move(outcome));
                            });
  }

  void answer(HttpRequest request, ApiOutcome outcome) {
    if (outcome.delivery) server_.hub.deliver(*outcome.delivery);
    if (outcome.link_preview_url) {
      server_.fetch_preview(
          *outcome.link_preview_url,
          [self = shared_from_this(), request = std::move(request)](LinkPreview preview) {
            self->write(self->server_.api->link_preview_response(request, preview));
          });
      return;
    }
    write(outcome.response);
  }

  void reply_error(int status, std::string_view message) {
    keep_alive_ = false;
    write(HttpResponse{status,
                       "application/json; charset=utf-8",
                       nlohmann::json{{"ok", false}, {"error", message}}.dump(),
                       {{"Access-Control-Allow-Origin", "*"}}});
  }

  void write(const HttpResponse& answer) {
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::server, "zorvi-service");
    if (!answer.content_type.empty()) response_.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response_.insert(name, value);
    response_.body() = answer.body;
    response_.keep_alive(keep_alive_ && !server_.stopping);
    response_.prepare_payload();
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&HttpSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec || !response_.keep_alive()) return close();
    read();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool from_loopback_ = false;
  bool keep_alive_ = false;
  bool waiting_for_request_ = false;
};

}  // namespace

void Server::Impl::start_accepting() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      std::make_shared<HttpSession>(*this, std::move(socket))->start();
      return start_accepting();
    }
    accept_failed(ec);
  });
}

void Server::Impl::accept_failed(const beast::error_code& ec) {
  // Running out of descriptors is worth knowing about, but not a hundred
  // thousand times a second.
  ++accept_errors_unlogged;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_accept_error_log >= kAcceptErrorLogInterval) {
    log_line("error: accept failed: " + ec.message() +
             (accept_errors_unlogged > 1
                  ? " (" + std::to_string(accept_errors_unlogged) + " times since the last report)"
                  : std::string()));
    accept_errors_unlogged = 0;
    last_accept_error_log = now;
  }
  const bool out_of_resources = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  if (!out_of_resources) return start_accepting();
  // The descriptors come back as connections close; until then a retry
  // now would fail the same way.
  accept_retry_timer.expires_after(kAcceptRetryDelay);
  accept_retry_timer.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec && !stopping) start_accepting();
  });
}

void Server::Impl::begin_shutdown() {
  if (stopping) return;
  stopping = true;
  previews_cancelled = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry_timer.cancel();
  signals.cancel(ignored);
  // Copies: closing may end sessions, which edits the sets.
  for (WsSession* session : std::vector<WsSession*>(ws_sessions.begin(), ws_sessions.end())) {
    session->shutdown();
  }
  for (HttpSession* session :
       std::vector<HttpSession*>(http_sessions.begin(), http_sessions.end())) {
    session->shutdown();
  }
  // Peers that never finish the closing handshake do not hold the stop up.
  grace_timer.expires_after(kShutdownGrace);
  grace_timer.async_wait([this](beast::error_code ec) {
    if (!ec) ioc.stop();
  });
  session_ended();
}

void Server::Impl::session_ended() {
  if (!tearing_down && stopping && http_sessions.empty() && ws_sessions.empty() &&
      previews_in_flight == 0) {
    grace_timer.cancel();
  }
}

void Server::Impl::handle_off_loop(HttpRequest request,
                                   std::function<void(HttpRequest, ApiOutcome)> done) {
  asio::post(store_thread, [this, request = std::move(request), done = std::move(done)]() mutable {
    ApiOutcome outcome;
    try {
      outcome = api->handle(request);
    } catch (const std::exception& error) {
      // A fault in one request must not take the whole service down.
      log_line(std::string("error: request failed: ") + error.what());
      outcome.response = HttpResponse{500,
                                      "application/json; charset=utf-8",
                                      R"({"ok":false,"error":"Internal server error"})",
                                      {{"Access-Control-Allow-Origin", "*"}}};
    }
    if (outcome.internal_error) log_line("error: " + *outcome.internal_error);
    asio::post(
        ioc, [request = std::move(request), outcome = std::move(outcome),
              done = std::move(done)]() mutable { done(std::move(request), std::move(outcome)); });
  });
}

void Server::Impl::fetch_preview(std::string url, std::function<void(LinkPreview)> done) {
  if (previews_in_flight >= kMaxPreviewsInFlight) {
    return done(link_preview_error(503, "Too many link previews at once; try again shortly"));
  }
  ++previews_in_flight;
  asio::post(previews, [this, url = std::move(url), done = std::move(done)]() mutable {
    LinkPreview preview;
    try {
      preview = fetch_link_preview(url, preview_options);
    } catch (const std::exception& error) {
      log_line(std::string("error: link preview failed: ") + error.what());
      preview = link_preview_error(500, "Internal server error");
    }
    asio::post(ioc, [this, preview = std::move(preview), done = std::move(done)]() mutable {
      --previews_in_flight;
      done(std::move(preview));
    });
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::create(Store& store,
                                                                   const ServerConfig& config) {
  auto impl = std::make_unique<Impl>(store, config);
  beast::error_code ec;
  const auto address = asio::ip::make_address(config.listen_host, ec);
  if (ec) return std::unexpected("invalid listen address " + config.listen_host);
  const tcp::endpoint endpoint(address, config.listen_port);
  auto& acceptor = impl->acceptor;
  const auto failed = [&](const char* step) {
    return std::unexpected(std::string("cannot ") + step + " " + format_endpoint(endpoint) + ": " +
                           ec.message());
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed("open");
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return failed("set up");
  if (acceptor.bind(endpoint, ec); ec) return failed("listen on");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return failed("listen on");

  const auto local = acceptor.local_endpoint(ec);
  if (ec) return failed("read the address of");
  impl->preview_options.allow_private_addresses = config.allow_private_previews;
  impl->preview_options.cancelled = &impl->previews_cancelled;
  impl->api.emplace(
      store, ApiConfig{config.publish_host, local.port(), "http://" + format_endpoint(local)});
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::local_address() const {
  beast::error_code ec;
  return format_endpoint(impl_->acceptor.local_endpoint(ec));
}

void Server::run() {
  Impl& impl = *impl_;
  impl.signals.add(SIGINT);
  impl.signals.add(SIGTERM);
  impl.signals.async_wait([&impl](beast::error_code ec, int) {
    if (!ec) impl.begin_shutdown();
  });
  impl.start_accepting();
  impl.ioc.run();
}

void Server::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->begin_shutdown(); });
}

}  // namespace zorvi::service
