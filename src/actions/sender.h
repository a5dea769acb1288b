// Sends the requests of notifications' "http" actions for the main window's
// pages. A page's own requests would carry the web view's cookies and meet
// its cross-origin rules; from here a request carries only what the action
// says. What a page asks is checked again here, whatever the page checked.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "bridge/modules.h"
#include "platform/requests.h"

namespace zorvi::actions {

// Runs a task on the event-loop thread, later; callable from any thread.
using PostToLoop = std::function<void(std::function<void()>)>;

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr std::size_t kMaxRunning = 4;
inline constexpr std::string_view kTooManyError = "Too many action requests are running";

// The request to send, or why it is refused.
platform::Result<platform::OutgoingRequest> checked_request(const bridge::ActionRequest& asked);

class ActionSender final : public bridge::ActionCommands {
 public:
  ActionSender(platform::Requests& requests, PostToLoop post, platform::RequestLimits limits = {});
  // Cancels running requests and waits for their threads.
  ~ActionSender() override;
  ActionSender(const ActionSender&) = delete;
  ActionSender& operator=(const ActionSender&) = delete;

  void send_action(bridge::ActionRequest request, bridge::Reply reply) override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  platform::Requests& requests_;
  PostToLoop post_;
  platform::RequestLimits limits_;
  std::atomic<bool> stopping_{false};
  std::list<Worker> workers_;
};

}  // namespace zorvi::actions
