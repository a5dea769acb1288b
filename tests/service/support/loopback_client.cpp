#include "loopback_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace zorvi::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Sync reads would otherwise wait forever on a service that stopped talking.
void limit_blocking(tcp::socket& socket) {
  timeval limit{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

HttpReply to_reply(http::response<http::string_body>& response) {
  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(field.value());
  }
  reply.body = std::move(response.body());
  return reply;
}

http::request<http::string_body> make_request(const std::string& host, std::uint16_t port,
                                              const std::string& method, const std::string& target,
                                              const std::string& body, const Headers& headers) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, host + ":" + std::to_string(port));
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    request.set(name, value);
    if (beast::iequals(name, "content-type")) has_type = true;
  }
  if (!body.empty() && !has_type) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  return request;
}

}  // namespace

HttpReply http_call(const std::string& host, std::uint16_t port, const std::string& method,
                    const std::string& target, const std::string& body, const Headers& headers) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  limit_blocking(socket);
  auto request = make_request(host, port, method, target, body, headers);
  request.keep_alive(false);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(socket, buffer, parser);
  return to_reply(parser.get());
}

std::string raw_http(const std::string& host, std::uint16_t port, const std::string& request) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  limit_blocking(socket);
  asio::write(socket, asio::buffer(request));
  std::string response;
  beast::error_code ec;
  char buffer[4096];
  for (std::size_t got; (got = socket.read_some(asio::buffer(buffer), ec)) > 0 || !ec;) {
    response.append(buffer, got);
  }
  return response;
}

struct HttpConnection::State {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  std::string host;
  std::uint16_t port = 0;
};

HttpConnection::HttpConnection(const std::string& host, std::uint16_t port)
    : state_(std::make_unique<State>()) {
  state_->host = host;
  state_->port = port;
  state_->socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  state_->socket.set_option(tcp::no_delay(true));
  limit_blocking(state_->socket);
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::post_json(const std::string& target, const std::string& body) {
  auto request = make_request(state_->host, state_->port, "POST", target, body, {});
  http::write(state_->socket, request);
  http::response<http::string_body> response;
  http::read(state_->socket, state_->buffer, response);
  return to_reply(response);
}

struct WsClient::State {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<std::string> inbox;
  int pongs = 0;
  bool closed = false;

  // Reads continuously so control frames (pongs) are seen while waiting.
  void read() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        closed = true;
        return;
      }
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      read();
    });
  }

  template <class Done>
  bool run_until(std::chrono::milliseconds timeout, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return done();
      ioc.restart();
      ioc.run_one_for(left);
    }
    return true;
  }
};

WsClient::WsClient(const std::string& host, std::uint16_t port, const std::string& origin)
    : state_(std::make_unique<State>()) {
  auto& socket = state_->ws.next_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  socket.set_option(tcp::no_delay(true));
  limit_blocking(socket);
  if (!origin.empty()) {
    state_->ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
  }
  state_->ws.handshake(host + ":" + std::to_string(port), "/ws");
  state_->ws.control_callback(
      [state = state_.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) ++state->pongs;
      });
  state_->read();
}

WsClient::~WsClient() {
  beast::error_code ignored;
  state_->ws.next_layer().close(ignored);
}

void WsClient::send_text(const std::string& text) {
  state_->ws.text(true);
  bool sent = false;
  state_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    if (ec) state_->closed = true;
    sent = true;
  });
  state_->run_until(std::chrono::seconds(10), [&] { return sent; });
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
  if (!state_->run_until(timeout, [&] { return !state_->inbox.empty(); })) return std::nullopt;
  std::string text = std::move(state_->inbox.front());
  state_->inbox.pop_front();
  return text;
}

nlohmann::json WsClient::receive_json(std::chrono::milliseconds timeout) {
  auto text = receive(timeout);
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

bool WsClient::ping(std::chrono::milliseconds timeout) {
  const int before = state_->pongs;
  state_->ws.async_ping({}, [](beast::error_code) {});
  return state_->run_until(timeout, [&] { return state_->pongs > before; });
}

int WsClient::close_code() const {
  return static_cast<int>(state_->ws.reason().code);
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
  return state_->run_until(timeout, [&] { return state_->closed; });
}

}  // namespace zorvi::testing
