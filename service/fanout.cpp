/*
 * Spreads notifications between services over NATS and passes each channel's on in sequence order.
 * Local and remote deliveries both go through arrived, which compares sequence numbers with the
 * last one delivered and either passes the notification on, drops it as a repeat, or starts
 * catch_up to read the gap from the store. The callbacks from nats.c only post work through the
 * hooks, because the channel map and the connection flags are used without a lock. Announcements
 * may therefore be lost or repeated: the store read fills the holes.
 */
#include "fanout.h"

#include <nats/nats.h>

#include <charconv>
#include <string_view>

namespace zorvi::service {
namespace {

// Pause between reconnect attempts, which go on without limit because the maximum is set to -1.
constexpr std::int64_t kReconnectWaitMs = 500;

// The prefix must stay equal to kPrefix in parse_announcement, which cuts the channel code back
// out of the subject.
std::string subject_of(const std::string& channel_code) {
  return "zorvi.channel." + channel_code;
}

// "<seq> <previous seq>\n<notify message>"
std::string announcement(const Delivery& delivery) {
  // Seq 42 after 41 gives "42 41", a line break, then the message. The numbers come first so that
  // the message can hold any text, line breaks included.
  return std::to_string(delivery.seq) + " " + std::to_string(delivery.previous_seq) + "\n" +
         *delivery.message;
}

// Gives nothing for a foreign subject, a number that is missing or too large, or a wrong
// separator.
std::optional<Delivery> parse_announcement(std::string_view subject, std::string_view payload) {
  constexpr std::string_view kPrefix = "zorvi.channel.";
  if (!subject.starts_with(kPrefix)) return std::nullopt;
  Delivery delivery;
  delivery.channel_code = std::string(subject.substr(kPrefix.size()));
  const char* end = payload.data() + payload.size();
  auto [after_seq, seq_error] = std::from_chars(payload.data(), end, delivery.seq);
  // The test against end comes before the dereference, since the payload need not have anything
  // after the number.
  if (seq_error != std::errc() || after_seq == end || *after_seq != ' ') return std::nullopt;
  auto [after_previous, previous_error] =
      std::from_chars(after_seq + 1, end, delivery.previous_seq);
  if (previous_error != std::errc() || after_previous == end || *after_previous != '\n') {
    return std::nullopt;
  }
  // Copies the text, so the delivery outlives the NATS message that on_message destroys.
  delivery.message = std::make_shared<const std::string>(after_previous + 1, end);
  return delivery;
}

}  // namespace

std::expected<std::unique_ptr<NatsFanout>, std::string> NatsFanout::start(const std::string& url,
                                                                          Hooks hooks) {
  std::unique_ptr<NatsFanout> fanout(new NatsFanout(std::move(hooks)));
  natsOptions* options = nullptr;
  auto failed = [&](natsStatus status) {
    natsOptions_Destroy(options);
    return std::unexpected(std::string("cannot use NATS at ") + url + ": " +
                           natsStatus_GetText(status));
  };
  natsStatus status = natsOptions_Create(&options);
  if (status != NATS_OK) return failed(status);
  void* self = fanout.get();
  // All the setters run before the loop starts; the loop then reports the first that failed.
  for (natsStatus step :
       {natsOptions_SetURL(options, url.c_str()), natsOptions_SetMaxReconnect(options, -1),
        natsOptions_SetReconnectWait(options, kReconnectWaitMs),
        // Our own announcements are delivered here before they are sent.
        natsOptions_SetNoEcho(options, true),
        natsOptions_SetRetryOnFailedConnect(options, true, &NatsFanout::on_connected, self),
        natsOptions_SetDisconnectedCB(options, &NatsFanout::on_disconnected, self),
        natsOptions_SetReconnectedCB(options, &NatsFanout::on_connected, self)}) {
    if (step != NATS_OK) return failed(step);
  }
  status = natsConnection_Connect(&fanout->connection_, options);
  // The connection keeps its own copy of the options. Clearing the pointer keeps failed from
  // destroying them a second time.
  natsOptions_Destroy(options);
  options = nullptr;
  if (status == NATS_OK) {
    fanout->connected_ = true;
  } else if (status == NATS_NOT_YET_CONNECTED) {
    // Starting without NATS is no error: this marks an outage, so the first connection runs back,
    // which subscribes the channels added meanwhile.
    fanout->lost();
  } else {
    return failed(status);
  }
  return fanout;
}

NatsFanout::~NatsFanout() {
  for (auto& [code, channel] : channels_) natsSubscription_Destroy(channel.subscription);
  natsConnection_Destroy(connection_);
  // Waits for nats.c's threads, so none calls back into a fanout that is gone.
  nats_CloseAndWait(2000);
}

void NatsFanout::on_message(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
  auto* self = static_cast<NatsFanout*>(closure);
  auto delivery = parse_announcement(
      natsMsg_GetSubject(message),
      std::string_view(natsMsg_GetData(message),
                       static_cast<std::size_t>(natsMsg_GetDataLength(message))));
  natsMsg_Destroy(message);
  if (!delivery) return;
  // Runs on a nats.c thread, so the delivery moves into the posted task and no channel state is
  // touched here.
  self->hooks_.post([self, delivery = std::move(*delivery)] { self->arrived(delivery); });
}

void NatsFanout::on_disconnected(natsConnection*, void* closure) {
  auto* self = static_cast<NatsFanout*>(closure);
  self->hooks_.post([self] { self->lost(); });
}

void NatsFanout::on_connected(natsConnection*, void* closure) {
  auto* self = static_cast<NatsFanout*>(closure);
  self->hooks_.post([self] { self->back(); });
}

void NatsFanout::lost() {
  connected_ = false;
  // Repeated losses within one outage are logged and counted once.
  if (reported_lost_) return;
  reported_lost_ = true;
  ++outages_;
  hooks_.log("error: NATS is out of reach; notifications of other services wait until it is back");
}

void NatsFanout::back() {
  connected_ = true;
  if (!reported_lost_) return;
  reported_lost_ = false;
  hooks_.log("NATS is back; delivering what other services stored meanwhile");
  for (auto& [code, channel] : channels_) {
    // nats.c renews existing subscriptions on reconnect, so only those that failed earlier are
    // made here.
    if (!channel.subscription) subscribe(code, channel);
    catch_up(code);
  }
}

void NatsFanout::publish(const Delivery& delivery) {
  // Local subscribers are served first and do not depend on NATS; the no-echo option keeps the
  // announcement from coming back.
  arrived(delivery);
  const std::string text = announcement(delivery);
  // While NATS is away nats.c keeps what is published for the reconnect;
  // past that, the others read it from the store when they catch up.
  natsConnection_Publish(connection_, subject_of(delivery.channel_code).c_str(), text.data(),
                         static_cast<int>(text.size()));
}

void NatsFanout::subscribe(const std::string& code, Channel& channel) {
  const natsStatus status = natsConnection_Subscribe(
      &channel.subscription, connection_, subject_of(code).c_str(), &NatsFanout::on_message, this);
  if (status != NATS_OK) {
    // A null subscription marks the channel for another attempt in back.
    channel.subscription = nullptr;
    hooks_.log(std::string("error: cannot subscribe on NATS (taken up again when it is back): ") +
               natsStatus_GetText(status));
  }
}

void NatsFanout::set_interest(const std::string& code, bool wanted) {
  if (!wanted) {
    const auto found = channels_.find(code);
    if (found == channels_.end()) return;
    if (found->second.subscription) {
      natsSubscription_Unsubscribe(found->second.subscription);
      natsSubscription_Destroy(found->second.subscription);
    }
    channels_.erase(found);
    return;
  }
  auto [it, added] = channels_.try_emplace(code);
  // Interest is not counted: repeated calls with true change nothing, and a single false ends it.
  if (!added) return;
  // Subscribing comes before the read, so a notification stored in between is either read or
  // announced; the other order would leave a gap.
  subscribe(code, it->second);
  // Where this service starts: the channel's newest notification now.
  catch_up(code);
}

void NatsFanout::arrived(const Delivery& delivery) {
  const auto found = channels_.find(delivery.channel_code);
  if (found == channels_.end()) return;
  Channel& channel = found->second;
  if (channel.reading) {
    // The delivery itself is dropped, as the repeated read finds it in the store.
    channel.read_again = true;
    return;
  }
  if (!channel.delivered_seq) return catch_up(delivery.channel_code);
  if (delivery.seq <= *channel.delivered_seq) return;  // delivered already
  // With 7 delivered, seq 8 after 7 goes straight out, while seq 9 after 8 shows that 8 is missing
  // and reads everything since 7.
  if (delivery.previous_seq != *channel.delivered_seq) return catch_up(delivery.channel_code);
  hooks_.deliver(delivery);
  channel.delivered_seq = delivery.seq;
}

// Without a starting point yet, the read only settles it: what a new
// subscriber missed before it subscribed is the client's own catch-up.
void NatsFanout::catch_up(const std::string& code) {
  const auto found = channels_.find(code);
  // One read per channel at a time, so two reads cannot deliver out of order.
  if (found == channels_.end() || found->second.reading) return;
  Channel& channel = found->second;
  channel.reading = true;
  channel.read_again = false;
  const bool starting = !channel.delivered_seq;
  hooks_.read_since(
      code, starting ? -1 : *channel.delivered_seq,
      [this, code, starting](std::optional<std::vector<Delivery>> read) {
        // Looked up afresh, because set_interest may have erased the channel while the read was
        // under way.
        const auto again = channels_.find(code);
        if (again == channels_.end()) return;
        Channel& current = again->second;
        // Cleared before the call to catch_up below, which would otherwise return at once.
        current.reading = false;
        if (!read) {
          hooks_.log("error: cannot read missed notifications; trying again with the next one");
          return;
        }
        for (const Delivery& delivery : *read) {
          if (current.delivered_seq && delivery.seq <= *current.delivered_seq) continue;
          if (!starting) hooks_.deliver(delivery);
          current.delivered_seq = delivery.seq;
        }
        // An empty channel starts at 0, so a first notification with previous_seq 0 is delivered
        // without another read.
        if (!current.delivered_seq) current.delivered_seq = 0;
        // A full page may have been cut off at its limit, so reading goes on from the new
        // delivered_seq until a shorter page comes.
        if (current.read_again || static_cast<std::int64_t>(read->size()) == kCatchUpPage) {
          catch_up(code);
        }
      });
}

}  // namespace zorvi::service
