// A WebSocket subscriber for the shell tests: connects to ADDRESS:PORT
// presenting HOST (for SNI, the certificate check and the Host header),
// over TLS trusting only CA_FILE (or plain when CA_FILE is "-"), subscribes
// to CHANNEL and prints every message it receives on its own line until it
// is ended or the connection closes.
//
// Usage: wss_subscriber HOST ADDRESS PORT CA_FILE|- CHANNEL
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace ssl = asio::ssl;
  if (argc != 6) {
    std::cerr << "usage: wss_subscriber HOST ADDRESS PORT CA_FILE CHANNEL\n";
    return 2;
  }
  const std::string host = argv[1];
  const std::string port = argv[3];
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(argv[2]),
                                         static_cast<unsigned short>(std::stoi(port)));
  const std::string subscribe =
      std::string(R"({"type":"subscribe","channelCodes":[")") + argv[5] + "\"]}";
  auto follow = [&](auto& ws) {
    ws.handshake(host + ":" + port, "/ws");
    ws.write(asio::buffer(subscribe));
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      std::cout << beast::buffers_to_string(buffer.data()) << std::endl;
    }
  };
  try {
    asio::io_context ioc;
    if (std::string(argv[4]) == "-") {
      beast::websocket::stream<beast::tcp_stream> ws(ioc);
      beast::get_lowest_layer(ws).connect(endpoint);
      follow(ws);
    }
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(argv[4]);
    context.set_verify_mode(ssl::verify_peer);
    beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, context);
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str());
    ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
    beast::get_lowest_layer(ws).connect(endpoint);
    ws.next_layer().handshake(ssl::stream_base::client);
    follow(ws);
  } catch (const std::exception& error) {
    std::cerr << "wss_subscriber: " << error.what() << "\n";
    return 1;
  }
}
