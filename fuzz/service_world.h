// One service for a fuzzer's whole run: an in-memory database with one
// channel, the HTTP API over it and a realtime hub with one subscriber.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api.h"
#include "realtime.h"
#include "store.h"

namespace zorvi::fuzzing {

struct ServiceWorld {
  explicit ServiceWorld(service::RealtimeHub::Connection& subscriber) {
    // Two kept per channel: the database stays small however long the run.
    store = std::move(*service::Store::open(":memory:", 2));
    api.emplace(*store, service::ApiConfig{"localhost", 8470, "http://127.0.0.1:8470"});
    const service::HttpRequest create{
        "POST", "/api/channels", "application/json", "", "127.0.0.1:8470", "", true, "{}"};
    const auto created = nlohmann::json::parse(api->handle(create).response.body);
    publish_key = created["publish_key"];
    channel_code = created["channel_code"];
    hub.open(subscriber);
    hub.receive(subscriber, R"({"type":"subscribe","channelCodes":[")" + channel_code + "\"]}");
  }

  std::unique_ptr<service::Store> store;
  std::optional<service::Api> api;
  std::string publish_key;
  std::string channel_code;
  service::RealtimeHub hub;
};

}  // namespace zorvi::fuzzing
