// All of Boost.Beast and Asio stays in this file: they are slow to compile.
#include "server.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "api.h"
#include "fanout.h"
#include "link_preview.h"
#include "metrics.h"
#include "realtime.h"

namespace zorvi::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using namespace std::chrono_literals;

// Passed to the parser of each request; a header section that passes it is answered with 431 and
// the connection is closed.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Both the largest client message the hub gets to see and the most one read adds to the buffer. A
// message of exactly 65536 bytes still passes; one byte more and it is discarded.
constexpr std::size_t kMaxClientMessageBytes = 64 * 1024;
// Past this a peer is not talking our protocol; Beast ends the connection.
constexpr std::size_t kHardMessageLimit = 16 * 1024 * 1024;
// What a subscriber may have waiting to be sent. One who falls this far
// behind is dropped and catches up through channel sync when it reconnects.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// Time a dropped subscriber gets to take its close frame before the socket
// goes; only the message being written when it was dropped waits that long.
constexpr auto kDropGrace = 30s;
// Counts previews that run and those that wait for a thread. With two threads, 32 in flight means
// two being fetched and 30 queued; the next one is refused with 503.
constexpr std::size_t kMaxPreviewsInFlight = 32;
// Out of descriptors, accepting again at once would only spin: wait, then
// retry, and say so at most once in a while.
constexpr auto kAcceptRetryDelay = 100ms;
// Failures in between are counted, and the next line that is logged gives their number.
constexpr auto kAcceptErrorLogInterval = 10s;
constexpr int kPreviewThreads = 2;
// Set anew for reading a request and for writing its answer. The reading part includes the idle
// wait between two requests on a kept-alive connection.
constexpr auto kRequestTimeout = 30s;
// Used twice: for a TLS peer to answer our goodbye after the last response, and for the whole
// server to wind down before the loop is stopped outright.
constexpr auto kShutdownGrace = 2s;
constexpr auto kTlsHandshakeTimeout = 10s;
// TLS 1.2 with forward-secret AEAD suites only; TLS 1.3 suites are OpenSSL's
// defaults, all of them modern.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Replaces the outcome of each request whose batch failed to commit. Because the whole outcome is
// overwritten, a delivery prepared by the handler goes with it and no subscriber hears of a write
// that was rolled back.
ApiOutcome store_unavailable() {
  ApiOutcome outcome;
  outcome.response = HttpResponse{503,
                                  "application/json; charset=utf-8",
                                  R"({"ok":false,"error":"Database unavailable; try again"})",
                                  {{"Access-Control-Allow-Origin", "*"}, {"Retry-After", "1"}}};
  return outcome;
}

// Converts by way of the address's text form; text that IpAddress cannot parse gives a default
// IpAddress rather than an error.
IpAddress to_ip(const asio::ip::address& address) {
  return IpAddress::parse(address.to_string()).value_or(IpAddress{});
}

// The pair is read whole before it replaces anything, so a broken file
// leaves what serves now untouched.
std::expected<std::shared_ptr<ssl::context>, std::string> load_tls(
    const std::filesystem::path& cert, const std::filesystem::path& key) {
  // The key file's mode is checked before anything is loaded, so a key open to others is refused
  // even when it is otherwise valid.
  struct stat info {};
  if (stat(key.c_str(), &info) != 0) {
    return std::unexpected("cannot read TLS key " + key.string() + ": " +
                           std::system_category().message(errno));
  }
  // Looks at the read and write bits for others and leaves the group alone: 0640 passes, 0644 is
  // refused because of its last digit.
  if (info.st_mode & (S_IROTH | S_IWOTH)) {
    char mode[8];
    // The mask drops the file type bits, so a regular file with st_mode 0100644 prints as 0644.
    // Four octal digits and the terminator fit the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected("TLS key " + key.string() + " is readable by others (mode " + mode +
                           "); allow only its owner and group (chmod 640 or 600)");
  }
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  try {
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                         ssl::context::single_dh_use);
    // These two calls go straight to OpenSSL through the native handle. The server's order of
    // ciphers wins over the client's, and a client cannot renegotiate an established session.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_options(context->native_handle(),
                        SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // OpenSSL reports success as long as it can use at least one cipher of the list, so this fails
    // only when none is available.
    if (SSL_CTX_set_cipher_list(context->native_handle(), kTls12Ciphers) != 1) {
      return std::unexpected(std::string("cannot set the TLS ciphers"));
    }
    // Asio's overloads without an error code throw, and the catch turns that into the returned
    // text. The file must hold the server's own certificate first, then its intermediates.
    context->use_certificate_chain_file(cert.string());
  } catch (const boost::system::system_error& error) {
    return std::unexpected("cannot load TLS certificate " + cert.string() + ": " +
                           error.code().message());
  }
  // A try block of its own, so the message names the key file and not the certificate.
  try {
    context->use_private_key_file(key.string(), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    return std::unexpected("cannot load TLS key " + key.string() + ": " + error.code().message());
  }
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return std::unexpected("TLS key " + key.string() + " does not match certificate " +
                           cert.string());
  }
  return context;
}

std::string format_endpoint(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Runs the store's work on one thread of its own, in batches: whatever
// queued up while the last batch was being written goes into the next one,
// as one transaction (group commit). A job does its store work and gives
// back what to do once the batch's commit has succeeded or failed, so
// nothing is answered before the commit that holds it.
class StoreWorker {
 public:
  using Finish = std::function<void(bool committed)>;
  using Job = std::function<Finish()>;

  // The thread starts running inside this initializer list, which is why thread_ is the last
  // member: the mutex, the condition and the queue exist before run() touches them. max_batch must
  // be at least 1; with 0 the loop would take no job and spin on empty batches.
  StoreWorker(Store& store, std::size_t max_batch)
      : store_(store), max_batch_(max_batch), thread_([this] { run(); }) {}
  // May follow an explicit join(), which leaves the thread no longer joinable, so the second call
  // does nothing.
  ~StoreWorker() { join(); }
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // May be called from different threads; jobs run in the order they were queued. A job posted
  // after the worker has stopped stays in the queue and is never run.
  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex.
    wake_.notify_one();
  }

  // Finishes what is queued, then stops.
  void join() {
    {
      // The flag is set under the mutex so that the worker cannot check it, miss the change and
      // then sleep through the notification.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::vector<Job> batch;
    std::vector<Finish> finishes;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Woken with nothing queued means stopping. While jobs remain the loop goes on even when
        // stopping, which is how join() gets the queue drained.
        if (jobs_.empty()) return;
        // Takes what is there without waiting for more: with a maximum of 3 and 7 jobs queued the
        // batches are 3, 3 and 1. The lock ends with this block, so post() never waits for the
        // store.
        while (!jobs_.empty() && batch.size() < max_batch_) {
          batch.push_back(std::move(jobs_.front()));
          jobs_.pop_front();
        }
      }
      store_.begin_batch();
      // Jobs run one after another inside the open batch, and their finishes are only collected
      // here. A job must not let an exception out, since one that leaves this thread's function
      // ends the process.
      for (auto& job : batch) finishes.push_back(job());
      const auto committed = store_.end_batch();
      // Logged once for the batch; each job in it learns of the failure through the flag given to
      // its finish.
      if (!committed) log_line("error: " + committed.error());
      for (auto& finish : finishes) {
        // A job may return an empty function when it has nothing to do after the commit.
        if (finish) finish(committed.has_value());
      }
      batch.clear();
      finishes.clear();
    }
  }

  Store& store_;
  const std::size_t max_batch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  // Guarded by mutex_, like the queue; once set it is not cleared.
  bool stopping_ = false;
  std::thread thread_;
};

// What the server keeps of every connection, whatever its stream.
class Session {
 public:
  virtual ~Session() = default;
  // Called on the loop by begin_shutdown(). It may close at once or let work in progress finish
  // first, and does nothing if the session is already closing.
  virtual void shutdown() = 0;
};

}  // namespace

// Called from the loop, the store thread and the preview threads; the function's own mutex keeps
// their lines from mixing, and endl flushes each line as it is written.
void log_line(const std::string& message) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "zorvi-service: " << message << std::endl;
}

// While run() is going, the session sets, the counters and the TLS context are touched on the
// loop's thread only. The store thread and the preview threads bring their results back by posting
// to ioc, and that is what lets this state do without locks.
struct Server::Impl {
  // The members are built in the order they are declared, so ioc exists before the signal set and
  // the timer that use it. A group_commit of 0 is raised to 1, the least StoreWorker can work
  // with.
  Impl(Store& the_store, const ServerConfig& the_config)
      : store(the_store),
        config(the_config),
        address_limiter(the_config.limits.requests_per_second, the_config.limits.request_burst),
        signals(ioc),
        grace_timer(ioc),
        store_worker(the_store, std::max<std::size_t>(1, the_config.group_commit)) {}
  // Runs after the loop has returned, or without its ever having run when create() fails. The
  // order of the steps below matters.
  ~Impl() {
    // Both joins come first because queued jobs still use the api, the store and the loop. The
    // answers they post are never run; they are destroyed with ioc, and the sessions they hold go
    // with them.
    store_worker.join();
    previews.join();
    // Before the sessions go with the loop: they tell the hub, which
    // would tell the fanout.
    fanout.reset();
    // Sessions still owned by queued handlers die with the loop below;
    // from here on they must not touch the timer.
    tearing_down = true;
  }

  // Kept behind a unique_ptr, because pending accept and retry handlers refer to it by address.
  struct Listener {
    explicit Listener(asio::io_context& ioc) : acceptor(ioc), retry_timer(ioc) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    // Failures since the last log line, the one about to be reported included.
    std::size_t errors_unlogged = 0;
    std::chrono::steady_clock::time_point last_error_log{};
  };

  void start_accepting(Listener& listener);
  void accept_failed(Listener& listener, const beast::error_code& ec);
  void begin_shutdown();
  void session_ended();
  void wait_for_signal();
  void reload_tls();
  void fetch_preview(std::string url, std::function<void(LinkPreview)> done);
  // Answers the request on the store thread, then calls `done` with it and
  // its outcome back on the loop.
  void handle_off_loop(HttpRequest request, std::function<void(HttpRequest, ApiOutcome)> done);
  // metrics() exports a fixed list of reasons, so a new reason given here has to be added there
  // too or it is counted without being shown.
  void count_rejected(const std::string& reason) { ++rejected[reason]; }
  NatsFanout::Hooks fanout_hooks();
  std::string metrics() const;

  Store& store;
  ServerConfig config;
  // Optional because its settings need the port the first listener really got; create() fills it
  // in before the loop runs.
  std::optional<Api> api;
  // Runs on the loop. Other threads may use just its two counting functions, which lock.
  RealtimeHub hub;
  // Neither set owns its sessions: they are added by start() and removed by their destructors, and
  // in between the pending handlers keep them alive.
  std::unordered_set<Session*> http_sessions;
  std::unordered_set<Session*> ws_sessions;
  // Open WebSockets per client address, for the per-address cap.
  std::unordered_map<std::string, std::size_t> websockets_by_address;
  RateLimiter address_limiter;
  // New TLS connections take the current context; open ones keep theirs.
  std::shared_ptr<ssl::context> tls;
  std::uint64_t connections_accepted = 0;
  std::uint64_t publishes = 0;
  std::map<std::string, std::uint64_t> rejected;
  Histogram delivery_latency = make_delivery_histogram();
  // Set once by begin_shutdown() and not taken back; handlers check it before they start something
  // new.
  bool stopping = false;
  // The grace timer is destroyed before ioc, while sessions can still die with ioc; this flag
  // keeps session_ended() away from the timer by then.
  bool tearing_down = false;
  std::size_t previews_in_flight = 0;
  // Atomic because the loop sets it while preview threads look at it through the pointer in
  // preview_options.
  std::atomic<bool> previews_cancelled{false};
  // Written by create() before the loop runs and not changed afterwards, since the preview threads
  // use it without a lock.
  LinkPreviewOptions preview_options;

  // Declared after the state above so it is destroyed before it: pending
  // handlers own sessions, and sessions unregister from that state.
  asio::io_context ioc{1};
  // Destroyed before the loop it posts to.
  std::unique_ptr<NatsFanout> fanout;
  std::vector<std::unique_ptr<Listener>> listeners;
  asio::signal_set signals;
  asio::steady_timer grace_timer;
  // Destroyed first: join the workers while the loop they post to exists.
  asio::thread_pool previews{kPreviewThreads};
  // The Store is used from this one thread only, so a heavy read or a slow
  // disk never holds up the sockets the loop serves.
  StoreWorker store_worker;
};

namespace {

// One WebSocket connection, owned by the shared pointers inside its pending handlers: when no
// operation is left, the destructor runs and takes it out of the server's state. Reads follow one
// another in a chain, and so do writes, since Beast allows one of each at a time.
template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>>,
                  public RealtimeHub::Connection,
                  public Session {
 public:
  WsSession(Server::Impl& server, Stream stream, std::string client)
      : server_(server), ws_(std::move(stream)), client_(std::move(client)) {}

  ~WsSession() override {
    // Covers a session that dies without a read or write error, for instance together with the
    // loop; the hub holds a plain pointer and must not keep it.
    end();
    server_.ws_sessions.erase(this);
    // The count goes down inside the condition: from 2 to 1 the entry stays, from 1 to 0 it is
    // erased, so the map holds only addresses with a session.
    if (auto found = server_.websockets_by_address.find(client_);
        found != server_.websockets_by_address.end() && --found->second == 0) {
      server_.websockets_by_address.erase(found);
    }
    // Comes last, so that the check for a finished shutdown no longer sees this session in the
    // set.
    server_.session_ended();
  }

  void start(http::request<http::string_body> request) {
    server_.ws_sessions.insert(this);
    // Counted before the handshake completes, so further upgrades from the same address meet the
    // cap straight away.
    ++server_.websockets_by_address[client_];
    // The WebSocket layer keeps its own timeouts, set next; a deadline left on the TCP stream
    // below it would cut long-lived connections.
    beast::get_lowest_layer(ws_).expires_never();
    // Idle connections get a ping after half a minute and are dropped when
    // nothing comes back; browsers answer pings by themselves.
    ws_.set_option(websocket::stream_base::timeout{30s, 60s, true});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "zorvi-service");
    }));
    // Well above the 64 KiB a client may send: messages between the two limits are skipped and
    // answered with an error, and only those beyond this one end the connection.
    ws_.read_message_max(kHardMessageLimit);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, self()));
  }

  void send(std::shared_ptr<const std::string> message) override {
    // Messages for a connection that is not open yet, has ended or is closing are dropped without
    // a word; the hub gets no sign of it.
    if (!open_ || closing_) return;
    // queued_bytes_ includes the message being written. With 4000 KiB waiting, a 200 KiB message
    // makes 4200, over the 4096 allowed, and the subscriber is dropped. An empty queue takes a
    // message of whatever size, so a single large one does not cost the connection.
    if (!queue_.empty() && queued_bytes_ + message->size() > kMaxQueuedBytes) {
      // A reader this far behind would only grow our memory; it reconnects
      // and catches up through channel sync.
      log_line("error: dropped a WebSocket subscriber that fell " +
               std::to_string(queued_bytes_ / 1024) + " KiB behind");
      return close_with(websocket::close_reason(websocket::close_code::try_again_later,
                                                "Too far behind; reconnect and catch up"));
    }
    // The size is taken before the move empties the pointer. If a write is running, on_write()
    // will reach this message in its turn; starting a second write here would break Beast's rule
    // of one at a time.
    queued_bytes_ += message->size();
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void shutdown() override { close_with(websocket::close_code::going_away); }

 private:
  std::shared_ptr<WsSession> self() { return this->shared_from_this(); }

  void on_accept(beast::error_code ec) {
    // On a failed handshake the hub has not heard of the session, and with this handler goes its
    // last reference; the destructor does the rest.
    if (ec) return;
    // Must be set before the hub is told, because the greeting comes back through send(), which
    // discards messages while this is false.
    open_ = true;
    server_.hub.open(*this);
    // A shutdown that began during the handshake found the session not open and did nothing, so it
    // is repeated here.
    if (server_.stopping) return shutdown();
    read();
  }

  void read() {
    ws_.async_read_some(buffer_, kMaxClientMessageBytes,
                        beast::bind_front_handler(&WsSession::on_read, self()));
  }

  // Messages are read piece by piece so an oversized one can be skipped and
  // answered with an error while the connection stays up.
  void on_read(beast::error_code ec, std::size_t) {
    // No further read is started, so the session lives just until its other pending operations
    // end.
    if (ec) return end();
    // A message of 100 KiB arrives in pieces; once the buffer has passed 64 KiB the flag goes up,
    // and from then on each piece is thrown away as it comes. Memory use stays bounded however
    // long the message is.
    if (!discarding_ && buffer_.size() > kMaxClientMessageBytes) discarding_ = true;
    if (discarding_) buffer_.consume(buffer_.size());
    // True once the last piece of the message has been read. Waiting for that gives an oversized
    // message one error rather than one per piece.
    if (ws_.is_message_done()) {
      if (discarding_) {
        server_.hub.receive_oversize(*this);
      } else {
        // A failure costs this one message. Without the catch the exception would leave through
        // ioc.run() and stop the loop for everybody.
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

  // Needs a message in the queue and no write under way. The write reads straight from the front
  // string, so that entry has to stay in the queue until on_write().
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, self()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    // The front goes whether or not the write succeeded, which keeps queued_bytes_ equal to the
    // sum of what is in the queue.
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (ec) return end();
    // close_with() left the closing to this point, because the close frame is a write too and had
    // to wait for the running one.
    if (closing_) return close_now();
    if (!queue_.empty()) write_next();
  }

  // Drops what waits (the message being written stays until its write
  // ends) and closes once the socket is free, or at the latest after the
  // grace: a peer that reads nothing must not keep the connection.
  void close_with(websocket::close_reason reason) {
    // The first reason given wins; later calls change nothing.
    if (!open_ || closing_) return;
    closing_ = true;
    close_reason_ = std::move(reason);
    // Removes from the back: with five messages queued and the first being written, four go and
    // the front stays, since the running write still reads from it.
    while (queue_.size() > (writing_ ? 1 : 0)) {
      queued_bytes_ -= queue_.back()->size();
      queue_.pop_back();
    }
    drop_timer_.expires_after(kDropGrace);
    // A weak pointer, so the timer by itself does not keep a finished session alive for the rest
    // of the 30 seconds.
    drop_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) {
        beast::error_code ignored;
        // Closing the socket makes the stuck read and write complete with errors, and their
        // references to the session are released.
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      }
    });
    if (!writing_) close_now();
  }

  // Called once per session: by close_with() when no write is running, otherwise by on_write().
  // The timer is cancelled however the closing handshake ends.
  void close_now() {
    ws_.async_close(close_reason_,
                    [self = self()](beast::error_code) { self->drop_timer_.cancel(); });
  }

  // Reached from read errors, write errors and the destructor; the flag lets the hub hear of the
  // end just once. It is cleared first, so that nothing more can be queued while the hub lets go.
  void end() {
    if (!open_) return;
    open_ = false;
    server_.hub.close(*this);
  }

  Server::Impl& server_;
  websocket::stream<Stream> ws_;
  // The key in websockets_by_address; it must be the same text that the cap is checked with, or
  // counts would not match up.
  std::string client_;
  beast::flat_buffer buffer_;
  // The front message is the one being written while writing_ is set.
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  websocket::close_reason close_reason_;
  asio::steady_timer drop_timer_{ws_.get_executor()};
  // Set from the accepted handshake until end(); the hub knows the connection during that time.
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool discarding_ = false;
};

// One HTTP connection; over TLS it first completes the handshake. A
// WebSocket upgrade hands the stream to a WsSession.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>, public Session {
  // Picks the TLS steps at compile time, since the plain stream has no handshake or shutdown
  // operation to call.
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  HttpSession(Server::Impl& server, Stream stream) : server_(server), stream_(std::move(stream)) {
    beast::error_code ec;
    // The peer is read once, while the socket is still fresh. If it has already gone, peer_ keeps
    // its default value.
    const auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) peer_ = to_ip(peer.address());
  }

  ~HttpSession() override {
    server_.http_sessions.erase(this);
    server_.session_ended();
  }

  void start() {
    server_.http_sessions.insert(this);
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(kTlsHandshakeTimeout);
      // A handshake counts as waiting too, so shutdown() can drop a client that is still in the
      // middle of it.
      waiting_for_request_ = true;
      stream_.async_handshake(ssl::stream_base::server, [self = self()](beast::error_code ec) {
        self->waiting_for_request_ = false;
        if (ec) return self->drop();
        self->read();
      });
    } else {
      read();
    }
  }

  // Ends a connection that is waiting for its next request; one that is
  // answering finishes its answer first.
  void shutdown() override {
    // A session that is answering needs no mark: write() sees that the server is stopping and
    // turns keep-alive off, so on_write() closes the connection.
    if (waiting_for_request_) drop();
  }

 private:
  std::shared_ptr<HttpSession> self() { return this->shared_from_this(); }

  void read() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept, because it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    // One deadline for the idle wait and the whole request together; a client that sends slowly
    // does not extend it.
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    waiting_for_request_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, self()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    waiting_for_request_ = false;
    // The delivery latency in answer() is measured from here.
    read_at_ = std::chrono::steady_clock::now();
    // Over a limit the rest of the request is left unread, so the connection cannot serve another
    // one; reply_error() makes sure it closes after the answer.
    if (ec == http::error::body_limit) {
      return reply_error(413, "Request body is larger than 64 KiB");
    }
    if (ec == http::error::header_limit) return reply_error(431, "Request headers are too large");
    // Comparing categories catches the parser's errors as a group. A peer that closed between
    // requests or in the middle of one reports in the same category, but is closed without an
    // answer.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return reply_error(400, "Malformed HTTP request");
    }
    if (ec) return close();

    auto& message = parser_->get();
    // The limits, the WebSocket cap and the loopback check below go by the address resolved here,
    // which need not be the socket's peer when a proxy is configured.
    const ClientView client =
        resolve_client(peer_, kTls,
                       ForwardingHeaders{std::string(message[http::field::forwarded]),
                                         std::string(message["X-Forwarded-For"]),
                                         std::string(message["X-Forwarded-Proto"])},
                       server_.config.trusted_proxies);
    const std::string client_address = client.address.to_string();
    // Limits are for the network; this machine's own clients are the operator's.
    const bool remote = !client.address.is_loopback();
    // take() gives back how long to wait when the client is over its rate. Loopback clients do not
    // reach it, and a refused request costs no store work. Upgrades and /metrics count as requests
    // too.
    if (auto wait = remote ? server_.address_limiter.take(client_address) : std::nullopt) {
      keep_alive_ = false;
      HttpResponse limited{429,
                           "application/json; charset=utf-8",
                           R"({"ok":false,"error":"Too many requests; slow down"})",
                           {{"Access-Control-Allow-Origin", "*"},
                            {"Retry-After", std::to_string(retry_after_seconds(*wait))}}};
      return write(limited);
    }

    const std::string target(message.target());
    // Without a '?' find() returns npos and substr() keeps the whole target; "/ws?a=1" becomes
    // "/ws".
    const std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(message) && path == "/ws") {
      const std::size_t cap = server_.config.limits.websockets_per_address;
      const auto open = server_.websockets_by_address.find(client_address);
      // A cap of 0 means no cap. With a cap of 10 the eleventh socket from one address is refused.
      if (remote && cap > 0 && open != server_.websockets_by_address.end() && open->second >= cap) {
        keep_alive_ = false;
        return write(HttpResponse{429,
                                  "application/json; charset=utf-8",
                                  R"({"ok":false,"error":"Too many WebSocket connections )"
                                  R"(from this address"})",
                                  {{"Retry-After", "60"}}},
                     "websocket_limit");
      }
      // The stream's deadline is lifted before the stream changes hands; the new session sets its
      // own timeouts.
      beast::get_lowest_layer(stream_).expires_never();
      // stream_ is moved from here on and must not be used again. The new session registers itself
      // before this one is destroyed, so a shutdown never sees both sets empty in between.
      std::make_shared<WsSession<Stream>>(server_, std::move(stream_), client_address)
          ->start(parser_->release());
      return;
    }

    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = target;
    request.content_type = std::string(message[http::field::content_type]);
    request.origin = std::string(message[http::field::origin]);
    request.host = std::string(message[http::field::host]);
    request.access_control_request_headers =
        std::string(message[http::field::access_control_request_headers]);
    request.from_loopback = client.address.is_loopback();
    // The body is moved rather than copied, so it must not be read from the message after this.
    request.body = std::move(message.body());
    request.authorization = std::string(message[http::field::authorization]);
    request.https = client.https;
    // Names are lowercased for simple comparison, and a header sent twice stays as two entries.
    // The unsigned char matters: tolower() is undefined for negative values.
    for (const auto& field : message) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    keep_alive_ = message.keep_alive();
    // Answered here rather than on the store thread, because the numbers belong to the loop and
    // have no lock.
    if (path == "/metrics") {
      if (request.method != "GET") {
        return write(HttpResponse{405,
                                  "application/json; charset=utf-8",
                                  R"({"ok":false,"error":"Method not allowed"})",
                                  {{"Allow", "GET"}}});
      }
      if (auto refused = server_.api->refuse_operator(request)) return write(refused->response);
      return write(HttpResponse{200,
                                "text/plain; version=0.0.4; charset=utf-8",
                                server_.metrics(),
                                {{"Cache-Control", "no-store"}}});
    }
    // No read is pending until the answer has been written, so a connection has one request in
    // progress at a time; the captured pointer keeps the session alive meanwhile.
    server_.handle_off_loop(std::move(request),
                            [self = self()](HttpRequest handled, ApiOutcome outcome) {
                              self->answer(std::move(handled), std::move(outcome));
                            });
  }

  void answer(HttpRequest request, ApiOutcome outcome) {
    // Reached on the loop after the commit, so subscribers hear of a notification only once it is
    // stored.
    if (outcome.delivery) {
      // With a fanout running, the hub is reached through the fanout's deliver hook instead of
      // from here.
      if (server_.fanout) {
        server_.fanout->publish(*outcome.delivery);
      } else {
        server_.hub.deliver(*outcome.delivery);
      }
      ++server_.publishes;
      // The time covers the wait for the store thread, the batch and its commit, up to handing the
      // notification over.
      server_.delivery_latency.observe(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - read_at_).count());
    }
    // The answer waits for the preview; outcome.response is not sent in this case.
    if (outcome.link_preview_url) {
      server_.fetch_preview(
          *outcome.link_preview_url,
          [self = self(), request = std::move(request)](LinkPreview preview) {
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

  // Each HTTP answer of this class passes through here, so rejections are counted here. An
  // explicit reason goes before the status: the WebSocket cap also answers 429 but must not count
  // as a rate limit. A 405 counts as a bad request; 404 and 5xx are not counted.
  void write(const HttpResponse& answer, const char* reason = nullptr) {
    if (reason) {
      server_.count_rejected(reason);
    } else if (answer.status == 429) {
      server_.count_rejected("rate_limit");
    } else if (answer.status == 401 || answer.status == 403) {
      server_.count_rejected("unauthorized");
    } else if (answer.status == 413 || answer.status == 431) {
      server_.count_rejected("too_large");
    } else if (answer.status >= 400 && answer.status < 500 && answer.status != 404) {
      server_.count_rejected("bad_request");
    }
    // Kept in a member because the asynchronous write reads from it until on_write().
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::server, "zorvi-service");
    if (!answer.content_type.empty()) response_.set(http::field::content_type, answer.content_type);
    // Uses insert() so that a header may appear more than once, where set() would replace the
    // earlier one.
    for (const auto& [name, value] : answer.headers) response_.insert(name, value);
    response_.body() = answer.body;
    // Comes after the version, which decides how keep-alive is expressed; once the server is
    // stopping, each answer is the connection's last.
    response_.keep_alive(keep_alive_ && !server_.stopping);
    // Works out Content-Length from the body, so the body has to be in place by now.
    response_.prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&HttpSession::on_write, self()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec || !response_.keep_alive()) return close();
    read();
  }

  // Ends the connection after the answer: TLS says goodbye first, but a
  // peer that does not answer it does not hold the socket.
  void close() {
    beast::error_code ignored;
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(kShutdownGrace);
      stream_.async_shutdown([self = self()](beast::error_code) { self->drop(); });
    } else {
      // Nothing else is started on a plain connection, so the session goes when the last handler
      // returns, and the socket with it.
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Ends the connection at once: a pending handshake or read completes with an error, which
  // releases the session.
  void drop() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Server::Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  IpAddress peer_;
  std::chrono::steady_clock::time_point read_at_{};
  bool keep_alive_ = false;
  // True during a handshake or a read, that is, while dropping the connection loses no answer.
  bool waiting_for_request_ = false;
};

}  // namespace

// Must run on the loop, whose counters it reads without a lock.
std::string Server::Impl::metrics() const {
  MetricsSnapshot snapshot;
  snapshot.http_connections_open = http_sessions.size();
  snapshot.websocket_connections_open = ws_sessions.size();
  snapshot.connections_accepted_total = connections_accepted;
  snapshot.subscriptions = hub.subscription_count();
  snapshot.publishes_total = publishes;
  // Lists each reason even when it has not occurred, so its series starts at 0 instead of
  // appearing later.
  for (const char* reason :
       {"rate_limit", "websocket_limit", "unauthorized", "too_large", "bad_request"}) {
    const auto found = rejected.find(reason);
    snapshot.rejected.emplace_back(reason, found == rejected.end() ? 0 : found->second);
  }
  snapshot.delivery_latency = &delivery_latency;
  if (fanout) {
    snapshot.nats_connected = fanout->connected();
    snapshot.nats_outages_total = fanout->outages();
  }
  return metrics_text(snapshot);
}

// Keeps one accept pending per listener; the handler starts the next one itself.
void Server::Impl::start_accepting(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error, which is expected then and
    // not worth a log line.
    if (stopping) return;
    if (!ec) {
      ++connections_accepted;
      beast::tcp_stream stream(std::move(socket));
      // The choice is made for each connection. OpenSSL's session object holds its own reference
      // to the context, so reload_tls() can replace `tls` while older connections go on.
      if (tls) {
        std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(stream), *tls))
            ->start();
      } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(*this, std::move(stream))->start();
      }
      return start_accepting(listener);
    }
    accept_failed(listener, ec);
  });
}

void Server::Impl::accept_failed(Listener& listener, const beast::error_code& ec) {
  // Running out of descriptors is worth knowing about, but not a hundred
  // thousand times a second.
  ++listener.errors_unlogged;
  const auto now = std::chrono::steady_clock::now();
  // At one retry every 100 ms, a lasting shortage gives about 100 failures per interval and one
  // line that says so.
  if (now - listener.last_error_log >= kAcceptErrorLogInterval) {
    log_line("error: accept failed: " + ec.message() +
             (listener.errors_unlogged > 1 ? " (" + std::to_string(listener.errors_unlogged) +
                                                 " times since the last report)"
                                           : std::string()));
    listener.errors_unlogged = 0;
    listener.last_error_log = now;
  }
  const bool out_of_resources = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  // Other failures, such as a peer that gave up before it was accepted, concern one connection and
  // will not repeat by themselves.
  if (!out_of_resources) return start_accepting(listener);
  // The descriptors come back as connections close; until then a retry
  // now would fail the same way.
  listener.retry_timer.expires_after(kAcceptRetryDelay);
  listener.retry_timer.async_wait([this, &listener](beast::error_code wait_ec) {
    // stopping is checked as well, because cancelling a timer does not call back a handler that is
    // already queued as expired.
    if (!wait_ec && !stopping) start_accepting(listener);
  });
}

// One wait reports one signal, so it is started again after SIGHUP. SIGINT and SIGTERM begin the
// shutdown, which needs no further wait.
void Server::Impl::wait_for_signal() {
  signals.async_wait([this](beast::error_code ec, int signal) {
    if (ec) return;
    if (signal != SIGHUP) return begin_shutdown();
    reload_tls();
    wait_for_signal();
  });
}

void Server::Impl::reload_tls() {
  if (config.tls_cert.empty()) return log_line("SIGHUP: no TLS certificate to reload");
  auto loaded = load_tls(config.tls_cert, config.tls_key);
  if (!loaded) {
    return log_line("error: TLS reload failed, still serving the previous certificate: " +
                    loaded.error());
  }
  // Replaced only after the new pair has loaded completely.
  tls = std::move(*loaded);
  log_line("reloaded TLS certificate " + config.tls_cert.string());
}

// Runs on the loop, from a signal or from stop(); a second call does nothing.
void Server::Impl::begin_shutdown() {
  if (stopping) return;
  stopping = true;
  previews_cancelled = true;
  beast::error_code ignored;
  // Closing the listeners and cancelling their timers and the signal wait takes away the loop's
  // lasting work, so it can run out by itself once the sessions are done.
  for (auto& listener : listeners) {
    listener->acceptor.close(ignored);
    listener->retry_timer.cancel();
  }
  signals.cancel(ignored);
  // Copies: closing may end sessions, which edits the sets.
  for (Session* session : std::vector<Session*>(ws_sessions.begin(), ws_sessions.end())) {
    session->shutdown();
  }
  for (Session* session : std::vector<Session*>(http_sessions.begin(), http_sessions.end())) {
    session->shutdown();
  }
  // Peers that never finish the closing handshake do not hold the stop up.
  grace_timer.expires_after(kShutdownGrace);
  grace_timer.async_wait([this](beast::error_code ec) {
    if (!ec) ioc.stop();
  });
  // With no session open nobody else would cancel the timer, and an idle server would sit out the
  // full two seconds.
  session_ended();
}

// Called whenever a session is destroyed. Once the last one has gone during a shutdown, cancelling
// the timer lets run() return before the grace is over.
void Server::Impl::session_ended() {
  if (!tearing_down && stopping && http_sessions.empty() && ws_sessions.empty() &&
      previews_in_flight == 0) {
    grace_timer.cancel();
  }
}

// Goes through three stages: the handler runs on the store thread inside a batch, the returned
// function runs there after the commit, and `done` runs on the loop.
void Server::Impl::handle_off_loop(HttpRequest request,
                                   std::function<void(HttpRequest, ApiOutcome)> done) {
  store_worker.post([this, request = std::move(request),
                     done = std::move(done)]() mutable -> StoreWorker::Finish {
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
    return [this, request = std::move(request), outcome = std::move(outcome),
            done = std::move(done)](bool committed) mutable {
      // Whatever the batch wrote is gone, and what it read may have been
      // such a write: nothing of it is answered as done.
      if (!committed) outcome = store_unavailable();
      // `done` holds the session and is moved along to the loop, because a session's destructor
      // edits the hub and the session sets, which belong there.
      asio::post(ioc, [request = std::move(request), outcome = std::move(outcome),
                       done = std::move(done)]() mutable {
        done(std::move(request), std::move(outcome));
      });
    };
  });
}

// The hooks capture this object, so the fanout must go before it does; the destructor sees to
// that.
NatsFanout::Hooks Server::Impl::fanout_hooks() {
  NatsFanout::Hooks hooks;
  hooks.post = [this](std::function<void()> work) { asio::post(ioc, std::move(work)); };
  hooks.deliver = [this](const Delivery& delivery) { hub.deliver(delivery); };
  hooks.log = log_line;
  // Calls `done` on the loop with a page of notifications after after_seq, or with nothing if the
  // read or its batch failed. An empty list is a success and means there is nothing newer.
  hooks.read_since = [this](const std::string& code, std::int64_t after_seq,
                            std::function<void(std::optional<std::vector<Delivery>>)> done) {
    store_worker.post([this, code, after_seq, done = std::move(done)]() -> StoreWorker::Finish {
      std::optional<std::vector<Delivery>> read;
      // A negative after_seq asks only where the channel stands: the reply is a single Delivery
      // with no message, carrying the newest sequence number.
      if (after_seq < 0) {
        if (auto newest = store.latest_seq(code)) {
          read.emplace(1, Delivery{code, nullptr, *newest, 0});
        } else {
          log_line("error: " + newest.error());
        }
      } else if (auto stored = store.since(code, after_seq, kCatchUpPage)) {
        read.emplace();
        for (const Notification& notification : *stored) {
          read->push_back(notify_delivery(code, notification));
        }
      } else {
        log_line("error: " + stored.error());
      }
      return [this, read = std::move(read), done = std::move(done)](bool committed) mutable {
        // Reads share batches with writes, so a failed commit may have undone what was read.
        if (!committed) read.reset();
        asio::post(ioc, [read = std::move(read), done = std::move(done)]() mutable {
          done(std::move(read));
        });
      };
    });
  };
  return hooks;
}

// Must be called on the loop. A refusal calls `done` before this function returns; otherwise it is
// called later from the loop.
void Server::Impl::fetch_preview(std::string url, std::function<void(LinkPreview)> done) {
  if (previews_in_flight >= kMaxPreviewsInFlight) {
    return done(link_preview_error(503, "Too many link previews at once; try again shortly"));
  }
  ++previews_in_flight;
  asio::post(previews, [this, url = std::move(url), done = std::move(done)]() mutable {
    LinkPreview preview;
    // An exception must not leave the pool's thread, and `done` has to be called in any case or
    // the client would get no answer and the count would not come down.
    try {
      preview = fetch_link_preview(url, preview_options);
    } catch (const std::exception& error) {
      log_line(std::string("error: link preview failed: ") + error.what());
      preview = link_preview_error(500, "Internal server error");
    }
    asio::post(ioc, [this, preview = std::move(preview), done = std::move(done)]() mutable {
      // No check for a finished shutdown is needed here: `done` holds the session, whose
      // destructor makes it after the answer.
      --previews_in_flight;
      done(std::move(preview));
    });
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs that to delete it.
Server::~Server() = default;

// Builds everything but accepts nothing yet: the sockets listen when this returns, while
// connections wait for run(). On an error the half-built Impl is destroyed, which closes the
// sockets opened so far.
std::expected<std::unique_ptr<Server>, std::string> Server::create(Store& store,
                                                                   const ServerConfig& config) {
  auto impl = std::make_unique<Impl>(store, config);
  if (!config.tls_cert.empty()) {
    auto loaded = load_tls(config.tls_cert, config.tls_key);
    if (!loaded) return std::unexpected(loaded.error());
    impl->tls = std::move(*loaded);
  }
  for (const ListenAddress& listen : config.listen) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(listen.host, ec);
    if (ec) return std::unexpected("invalid listen address " + listen.host);
    const tcp::endpoint endpoint(address, listen.port);
    auto& listener = *impl->listeners.emplace_back(std::make_unique<Impl::Listener>(impl->ioc));
    auto& acceptor = listener.acceptor;
    // Reads ec by reference, so it reports the error of the step that has just failed.
    const auto failed = [&](const char* step) {
      return std::unexpected(std::string("cannot ") + step + " " + format_endpoint(endpoint) +
                             ": " + ec.message());
    };
    if (acceptor.open(endpoint.protocol(), ec); ec) return failed("open");
    // Lets a restarted server bind again while connections of the previous run still linger in the
    // system.
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec)
      return failed("set up");
    // An IPv6 address beside IPv4 ones on the same port keeps to IPv6, so
    // "0.0.0.0:8470" and "[::]:8470" can both be listened on.
    if (address.is_v6()) {
      // A host without a colon is taken as IPv4. The option has to be set before bind(); with no
      // IPv4 address on the port, the system's default stays.
      const bool beside_v4 = std::any_of(config.listen.begin(), config.listen.end(), [&](auto& l) {
        return l.port == listen.port && l.host.find(':') == std::string::npos;
      });
      if (beside_v4 && (acceptor.set_option(asio::ip::v6_only(true), ec), ec))
        return failed("set up");
    }
    if (acceptor.bind(endpoint, ec); ec) return failed("listen on");
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
      return failed("listen on");
  }
  beast::error_code ec;
  // Expects at least one listen address. Asking the socket gives the real port: with port 0
  // configured, the one the system picked is what the api gets.
  const auto first = impl->listeners.front()->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("cannot read the listening address: " + ec.message());
  impl->preview_options.allow_private_addresses = config.allow_private_previews;
  // Points into Impl, which stays at the same place on the heap when its owner is moved into the
  // Server.
  impl->preview_options.cancelled = &impl->previews_cancelled;
  ApiConfig api_config;
  api_config.publish_host = config.publish_host;
  api_config.port = first.port();
  api_config.origin = (impl->tls ? "https://" : "http://") + format_endpoint(first);
  api_config.public_url = config.public_url;
  api_config.tls = impl->tls != nullptr;
  api_config.admin_token = config.admin_token;
  api_config.publishes_per_second = config.limits.publishes_per_second;
  api_config.publish_burst = config.limits.publish_burst;
  // The api handles requests on the store thread, so from there it may use only the hub's locked
  // counts.
  api_config.hub = &impl->hub;
  impl->api.emplace(store, std::move(api_config));
  if (!config.nats_url.empty()) {
    auto fanout = NatsFanout::start(config.nats_url, impl->fanout_hooks());
    if (!fanout) return std::unexpected(fanout.error());
    impl->fanout = std::move(*fanout);
    // Takes a plain pointer because the unique_ptr is moved away below; the callback lives in this
    // Impl's own hub and does not outlast it.
    impl->hub.on_interest([impl = impl.get()](const std::string& code, bool wanted) {
      // The fanout is already gone when sessions die with the loop, and their last unsubscriptions
      // still arrive here.
      if (impl->fanout) impl->fanout->set_interest(code, wanted);
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// One entry per listener, in the configured order, with the port that was really bound.
std::vector<std::string> Server::local_addresses() const {
  std::vector<std::string> addresses;
  for (const auto& listener : impl_->listeners) {
    beast::error_code ec;
    addresses.push_back(format_endpoint(listener->acceptor.local_endpoint(ec)));
  }
  return addresses;
}

// Blocks until the loop has no work left or the grace timer stops it. The signals are taken over
// here, so creating a server does not yet change how the process reacts to them.
void Server::run() {
  Impl& impl = *impl_;
  impl.signals.add(SIGINT);
  impl.signals.add(SIGTERM);
  impl.signals.add(SIGHUP);
  impl.wait_for_signal();
  for (auto& listener : impl.listeners) impl.start_accepting(*listener);
  impl.ioc.run();
}

void Server::stop() {
  // Only posts, so it may be called from another thread; the shutdown itself runs on the loop. The
  // Server must live until then, since the handler holds a plain pointer.
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->begin_shutdown(); });
}

}  // namespace zorvi::service
