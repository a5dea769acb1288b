/*
 * Keeps the program to one running instance with a file lock and passes a later launch's arguments
 * to the holder over a Unix socket. A launch calls acquire first: true lets it go on to listen,
 * false means there is a holder to forward to. forward sends the arguments as one line of JSON; on
 * the holder's main loop a Visitor reads that line, runs the handler and answers with
 * kAcknowledgement, which forward waits for. listen insists on the lock because it deletes
 * whatever socket file it finds.
 */
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/adapters/posix_files.h"

namespace zorvi::gtk {
namespace {

using platform::Status;

// 1 << 20 is 1,048,576 bytes (1 MiB), the limit on what a Visitor collects from one connection.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::string_view kAcknowledgement = "ok\n";

std::unexpected<std::string> errno_error(std::string_view what) {
  return std::unexpected(std::string(what) + ": " + platform::posix::describe(errno));
}

// Closes its descriptor on leaving scope, so the early returns and the retries in forward release
// their socket. A negative value is left alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process. send may accept only part of the data, so the loop goes on with the rest.
    const ssize_t count = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// One second launch: read its line of arguments, hand them over, acknowledge.
class Visitor {
 public:
  // Takes its own reference to the connection, because the reads finish after on_incoming has
  // returned. The object is made with new and deletes itself in on_read or finish.
  Visitor(GSocketConnection* connection, InstanceLock::LaunchHandler* handler)
      : connection_(G_SOCKET_CONNECTION(g_object_ref(connection))), handler_(handler) {}

  void start() { read_more(); }

 private:
  void read_more() {
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()));
    g_input_stream_read_async(input, buffer_, sizeof buffer_, G_PRIORITY_DEFAULT, nullptr, on_read,
                              this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Visitor*>(data);
    GError* raw = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
    auto error = take(raw);
    // Zero means the peer closed before sending a newline, a negative count means a read error.
    // Both end the visit without an acknowledgement, as does a message over the limit.
    if (count <= 0 || self->received_.size() + static_cast<std::size_t>(count) > kMaxMessage) {
      delete self;
      return;
    }
    self->received_.append(self->buffer_, static_cast<std::size_t>(count));
    const auto end = self->received_.find('\n');
    // The line may arrive in several pieces, so reading goes on until a newline is in received_.
    if (end == std::string::npos) return self->read_more();
    // finish deletes the Visitor, so nothing may touch self after this call.
    self->finish(self->received_.substr(0, end));
  }

  void finish(const std::string& line) {
    // The false turns exceptions off: malformed JSON gives a discarded value, which is not an
    // array and is not handed over. An empty array passes the check and reaches the handler as an
    // empty list.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_array() &&
        std::all_of(message.begin(), message.end(), [](const auto& v) { return v.is_string(); })) {
      (*handler_)(message.get<std::vector<std::string>>());
      // Answered only after the handler has returned, so success in forward means the arguments
      // were handled.
      GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
      g_output_stream_write_all(output, kAcknowledgement.data(), kAcknowledgement.size(), nullptr,
                                nullptr, nullptr);
    }
    delete this;
  }

  GObjectPtr<GSocketConnection> connection_;
  InstanceLock::LaunchHandler* handler_;
  char buffer_[4096];
  std::string received_;
};

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path lock_file, std::filesystem::path socket_file)
    : lock_file_(std::move(lock_file)), socket_file_(std::move(socket_file)) {}

InstanceLock::~InstanceLock() {
  // service_ is set only after a successful listen, so a process that merely forwarded never
  // removes the holder's socket. The unlink comes before the lock is released; afterwards a new
  // holder could already have its own socket at this path.
  if (service_) {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    ::unlink(socket_file_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

platform::Result<bool> InstanceLock::acquire() {
  if (lock_fd_ >= 0) return true;
  for (const auto& folder : {lock_file_.parent_path(), socket_file_.parent_path()}) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return errno_error(folder.string());
  }
  // Close-on-exec: a restart's new image must take the lock afresh.
  const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(lock_file_.string());
  // LOCK_NB returns at once instead of waiting. EWOULDBLOCK means that another holder has the lock
  // and is an ordinary false, not an error.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so the value is kept and put back before errno_error reads it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    errno = error;
    return errno_error(lock_file_.string());
  }
  lock_fd_ = fd;
  return true;
}

Status InstanceLock::listen(LaunchHandler handler) {
  if (lock_fd_ < 0) return std::unexpected("The instance lock is not held");
  handler_ = std::move(handler);
  // Whatever socket is there was left by a holder that is gone.
  ::unlink(socket_file_.c_str());
  service_.reset(g_socket_service_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_file_.c_str()));
  GError* raw = nullptr;
  const bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                                   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                   nullptr, nullptr, &raw);
  auto error = take(raw);
  if (!added) {
    service_.reset();
    return std::unexpected(message_of(error, "Cannot listen for second launches"));
  }
  ::chmod(socket_file_.c_str(), 0600);
  g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_.get());
  return {};
}

gboolean InstanceLock::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                   gpointer self) {
  // Only the same user may hand over arguments: the socket's folder is private,
  // and the peer's credentials are checked as well.
  GSocket* socket = g_socket_connection_get_socket(connection);
  GObjectPtr<GCredentials> peer(g_socket_get_credentials(socket, nullptr));
  // A peer whose credentials cannot be read is turned away like one of another user.
  if (!peer || g_credentials_get_unix_user(peer.get(), nullptr) != ::getuid()) return TRUE;
  (new Visitor(connection, &static_cast<InstanceLock*>(self)->handler_))->start();
  return TRUE;
}

Status InstanceLock::forward(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) const {
  // One deadline covers both the connection attempts and the wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing NUL: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 are refused. The strcpy below relies on this check.
  if (socket_file_.native().size() >= sizeof address.sun_path) {
    return std::unexpected("The instance socket path is too long");
  }
  std::strcpy(address.sun_path, socket_file_.c_str());

  // The holder may still be starting and not yet listening.
  for (;;) {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return errno_error("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // ENOENT means there is no socket file yet, ECONNREFUSED that nobody listens on the one
      // there. Both are retried every 50 ms with a fresh socket until the deadline; other errors
      // return at once.
      if ((errno == ENOENT || errno == ECONNREFUSED) &&
          std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return errno_error("Cannot reach the running instance");
    }
    // JSON escapes a newline inside an argument, so the only raw one is the terminator the Visitor
    // looks for. Invalid UTF-8 is replaced, where dump would otherwise throw.
    if (!write_all(fd.get(), nlohmann::json(args).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace) +
                                 "\n")) {
      return errno_error("Cannot reach the running instance");
    }
    std::string reply;
    char buffer[16];
    while (reply.size() < kAcknowledgement.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd.get(), POLLIN, 0};
      // The cast drops fractions, so 0.6 ms left counts as 0 and as timed out.
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
        return std::unexpected("The running instance did not answer");
      }
      const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      // The holder closed the connection or the read failed; the short reply is then reported as a
      // refusal.
      if (count <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(count));
    }
    if (reply != kAcknowledgement)
      return std::unexpected("The running instance refused the launch");
    return {};
  }
}

}  // namespace zorvi::gtk
