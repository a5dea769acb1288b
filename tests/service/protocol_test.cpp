// The service as clients and publishers meet it: the real binary on a free
// loopback port, spoken to over HTTP and a real WebSocket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <regex>
#include <thread>

#include "identity.h"
#include "support/loopback_client.h"
#include "support/service_process.h"

namespace zorvi::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Times and memory are the release build's to measure: sanitizers change both.
#ifdef ZORVI_SANITIZED
constexpr bool kMeasured = false;
#else
// Also sets how much the paging test stores: 200 heavy notifications when true, 30 when false.
constexpr bool kMeasured = true;
#endif

// What the tests keep of a created channel: the code to subscribe and sync with, the key to
// publish with, and the nine-digit code for typing in.
struct Channel {
  std::string code;
  std::string key;
  std::string short_code;
};

// Gives every test a service process and a database of its own, so nothing one test stores can
// show up in another. The helpers check the ordinary outcome themselves; tests of refusals use
// call() together with expect_error_reply().
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = std::make_unique<ServiceProcess>(db()); }

  std::filesystem::path db() const { return dir_.path() / "service.db"; }

  HttpReply call(const std::string& method, const std::string& target, const std::string& body = {},
                 const Headers& headers = {}) {
    return http_call(service_->host(), service_->port(), method, target, body, headers);
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  Channel create_channel(const json& body = json::object()) {
    const auto reply = call("POST", "/api/channels", body.dump());
    EXPECT_EQ(reply.status, 201) << reply.body;
    const auto answer = reply.json();
    return {answer["channel_code"], answer["publish_key"], answer["short_code"]};
  }

  HttpReply publish(const Channel& channel, const std::string& body,
                    const std::string& content_type = "application/json") {
    return call("POST", "/" + channel.key, body, {{"Content-Type", content_type}});
  }

  // For requests that ought to succeed. It insists on status 200, so a refused sync has to be
  // tested through call().
  json sync(const json& request) {
    const auto reply = call("POST", "/api/channel-sync", request.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }

  // Counts one page of at most 200 items, which is plenty for the few small notifications its
  // callers store.
  std::size_t stored_count(const Channel& channel) {
    return sync({{"channel_code", channel.code}, {"limit", 200}})["items"].size();
  }

  std::unique_ptr<WsClient> connect_ws(const std::string& origin = {}) {
    auto client = std::make_unique<WsClient>(service_->host(), service_->port(), origin);
    // Reads the greeting that opens each connection, so the next message a test receives answers
    // something the test itself did.
    const json hello = client->receive_json();
    EXPECT_EQ(hello, (json{{"type", "hello"}, {"subscribedCount", 0}}));
    return client;
  }

  // Checks the shape that refusals share and returns the body, so that a caller can go on to
  // compare the message.
  static json expect_error_reply(const HttpReply& reply, int status) {
    EXPECT_EQ(reply.status, status) << reply.body;
    const json body = json::parse(reply.body, nullptr, false);
    // The default of true makes a body without "ok" fail as well.
    EXPECT_EQ(body.value("ok", true), false) << reply.body;
    EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << reply.body;
    return body;
  }

  // Declared before service_ so that it outlives the process. It also stays in place when a test
  // replaces service_, which is how a restarted service finds its old data.
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

// Checks that the parts of the answer agree with each other: the code follows from the key, the
// subscribe code is another spelling of the code, and the links contain the key or the subscribe
// code.
TEST_F(ServiceTest, CreatingAChannelGivesItsKeyCodesAndLinks) {
  // The accent is sent as "Teal" and comes back in the link as "teal", so its case does not matter
  // on the way in.
  const auto reply = call("POST", "/api/channels",
                          json{{"title", "Builds"}, {"icon", "bolt"}, {"accent", "Teal"}}.dump());
  ASSERT_EQ(reply.status, 201) << reply.body;
  const json answer = reply.json();
  const std::string key = answer["publish_key"];
  EXPECT_TRUE(service::is_publish_key(key));
  EXPECT_EQ(answer["channel_code"], service::channel_code_for_publish_key(key));
  EXPECT_TRUE(std::regex_match(answer["short_code"].get<std::string>(),
                               std::regex(R"(\d{3}-\d{3}-\d{3})")));
  const std::string port = std::to_string(service_->port());
  // Publishing links use the publish host, which is localhost unless set, while the channel link
  // below uses the listening address.
  EXPECT_EQ(answer["publish_url"], "http://localhost:" + port + "/" + key);
  // What people paste is the subscribe code (upper-case groups) and the link
  // built on it: a bare lower-case code would read as a publish key.
  const std::string subscribe_code = answer["subscribe_code"];
  EXPECT_TRUE(std::regex_match(subscribe_code, std::regex(R"([0-9A-F]{4}(-[0-9A-F]{4}){7})")));
  EXPECT_EQ(service::normalize_channel_code(subscribe_code),
            answer["channel_code"].get<std::string>());
  EXPECT_TRUE(
      std::regex_match(answer["channel_code"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(answer["channel_url"], "http://127.0.0.1:" + port + "/" + subscribe_code +
                                       "?title=Builds&icon=bolt&accent=teal");
  // The operator endpoint answers no browser: no CORS headers, preflights refused.
  EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u);

  const Channel plain = create_channel();  // every field is optional
  EXPECT_NE(plain.key, key);
  const json titled = call("POST", "/api/channels", R"({"title":"Nightly & 100% green"})").json();
  // The title has to be percent-encoded: left bare, its "&" would end the parameter early and its
  // "%" would read as the start of an escape.
  EXPECT_TRUE(titled["channel_url"].get<std::string>().ends_with(
      "/" + titled["subscribe_code"].get<std::string>() + "?title=Nightly%20%26%20100%25%20green"))
      << titled["channel_url"];
  const json untitled = call("POST", "/api/channels", "{}").json();
  EXPECT_EQ(untitled["channel_url"],
            "http://127.0.0.1:" + port + "/" + untitled["subscribe_code"].get<std::string>());
  EXPECT_NE(plain.short_code, answer["short_code"].get<std::string>());

  // Only a title, icon and accent of the client's vocabulary are taken.
  for (const json& bad : {json{{"title", 5}}, json{{"title", std::string(81, 'x')}},
                          json{{"icon", "rocket"}}, json{{"accent", "purple"}}, json::array()}) {
    expect_error_reply(call("POST", "/api/channels", bad.dump()), 400);
  }
  expect_error_reply(call("POST", "/api/channels", "{", {}), 400);
  // An Origin header marks a request from a browser, and here that is enough for a refusal
  // although the body is valid.
  expect_error_reply(call("POST", "/api/channels", "{}", {{"Origin", "https://evil.example"}}),
                     403);
  const auto preflight =
      call("OPTIONS", "/api/channels", {},
           {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 403);
  EXPECT_EQ(preflight.headers.count("access-control-allow-origin"), 0u);
  expect_error_reply(call("GET", "/api/channels"), 405);
}

// Publishes the same kind of message in four forms, then reads them back in one sync and checks
// what each was turned into.
TEST_F(ServiceTest, PublishedNotificationsAreStoredInEveryAcceptedForm) {
  const Channel channel = create_channel();
  const auto plain = publish(channel, R"({"title":"Disk","body":"90% full"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  const json answer = plain.json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["channel_code"], channel.code);
  EXPECT_TRUE(answer["created_at_ms"].is_number_integer());

  // A plain text body is stored whole as the "body" field, line break included.
  ASSERT_EQ(publish(channel, "just text\nsecond line", "text/plain; charset=utf-8").status, 200);
  ASSERT_EQ(
      publish(channel, json{{"data", {{"title", "Deploy"}}},
                            {"controls", {{"severity", "critical"}, {"level", 3}}},
                            {"attachments", {{{"url", "https://x/a.png"}, {"type", "image"}}}}}
                           .dump())
          .status,
      200);
  // Not an envelope (an extra key), so the whole object is the data.
  ASSERT_EQ(publish(channel, R"({"data":{"a":1},"title":"mixed"})").status, 200);

  const json items = sync({{"channel_code", channel.code}})["items"];
  // The newest comes first, so items[3] is the first publish and items[0] the last.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3]["notification_id"], answer["notification_id"]);
  EXPECT_EQ(items[3]["created_at_ms"], answer["created_at_ms"]);
  EXPECT_EQ(items[3]["data"], (json{{"title", "Disk"}, {"body", "90% full"}}));
  // Controls and attachments that were not sent come back as an empty object and an empty array,
  // not as missing fields.
  EXPECT_EQ(items[3]["controls"], json::object());
  EXPECT_EQ(items[3]["attachments"], json::array());
  EXPECT_EQ(items[2]["data"], (json{{"body", "just text\nsecond line"}}));
  EXPECT_EQ(items[1]["data"], (json{{"title", "Deploy"}}));
  EXPECT_EQ(items[1]["controls"], (json{{"severity", "critical"}, {"level", 3}}));
  EXPECT_EQ(items[1]["attachments"][0]["url"], "https://x/a.png");
  EXPECT_EQ(items[0]["data"], (json{{"data", {{"a", 1}}}, {"title", "mixed"}}));
  // Ids grow with each publish even when compared as plain strings, which is what lets a client
  // use one as a cursor.
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_GT(items[i - 1]["notification_id"].get<std::string>(),
              items[i]["notification_id"].get<std::string>());
  }
}

// Runs a table of bad requests against one real channel, then checks that its history is still
// empty and that a good publish works.
TEST_F(ServiceTest, BadPublishesAreRefusedStoreNothingAndTheServiceKeepsServing) {
  const Channel channel = create_channel();
  struct Case {
    std::string what;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::string key_path = "/" + channel.key;
  // Has the form of a key but belongs to no channel, so it gives 404. The short key and the one
  // with capitals do not have that form and give 400.
  const std::string unknown_key(40, 'z');
  const Case cases[] = {
      {"malformed JSON", key_path, R"({"title": )", "application/json", 400},
      {"an array", key_path, "[1,2]", "application/json", 400},
      {"a string", key_path, "\"hello\"", "application/json", 400},
      {"a number", key_path, "42", "application/json", 400},
      {"null", key_path, "null", "application/json", 400},
      {"an empty body", key_path, "", "application/json", 400},
      // What `curl -d` sends is an ntfy-style message, so it must be text.
      {"form data that is not text", key_path, "title=caf\xe9", "application/x-www-form-urlencoded",
       400},
      {"data of the wrong type", key_path, R"({"data":"text"})", "application/json", 400},
      {"controls of the wrong type", key_path, R"({"data":{},"controls":[1]})", "application/json",
       400},
      {"attachments of the wrong type", key_path, R"({"data":{},"attachments":{}})",
       "application/json", 400},
      {"text that is not UTF-8", key_path, "caf\xe9", "text/plain", 400},
      {"a body over 64 KiB", key_path, "{\"body\":\"" + std::string(70 * 1024, 'x') + "\"}",
       "application/json", 413},
      {"an http attachment", key_path,
       R"({"data":{},"attachments":[{"url":"https://x/a.png"},{"url":"http://x/b.png"}]})",
       "application/json", 400},
      {"an attachment without url", key_path, R"({"data":{},"attachments":[{"name":"a"}]})",
       "application/json", 400},
      {"an http thumbnail", key_path,
       R"({"data":{},"attachments":[{"url":"https://x/a","thumbnailUrl":"http://x/t"}]})",
       "application/json", 400},
      {"an unknown key", "/" + unknown_key, R"({"title":"x"})", "application/json", 404},
      {"a key too short", "/abc", R"({"title":"x"})", "application/json", 400},
      {"a key with capitals", "/" + std::string(32, 'A'), R"({"title":"x"})", "application/json",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error_reply(call("POST", c.target, c.body, {{"Content-Type", c.content_type}}),
                       c.status);
  }
  // A length the service refuses before reading the body.
  const std::string huge = raw_http(service_->host(), service_->port(),
                                    "POST " + key_path +
                                        " HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                        "application/json\r\nContent-Length: 10000000\r\n\r\n{}");
  // Ten million bytes are announced and two are sent, so an answer at all shows that the service
  // does not wait for the rest.
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 413")) << huge;
  const std::string garbage = raw_http(service_->host(), service_->port(), "NONSENSE\r\n\r\n");
  EXPECT_TRUE(garbage.starts_with("HTTP/1.1 400")) << garbage;

  EXPECT_EQ(stored_count(channel), 0u);
  // An unknown key must not bring a channel's history into being either, so the code it would map
  // to is asked for as well.
  EXPECT_EQ(
      sync({{"channel_code", service::channel_code_for_publish_key(unknown_key)}})["items"].size(),
      0u);
  EXPECT_EQ(publish(channel, R"({"title":"still fine"})").status, 200);
  EXPECT_EQ(stored_count(channel), 1u);

  // A refused attachment names its field; the scheme is read in any case.
  EXPECT_EQ(expect_error_reply(publish(channel, R"({"data":{},"attachments":[
                                   {"url":"HTTPS://x/a"},{"url":"ftp://x/b"}]})"),
                               400)["error"],
            "attachments[1].url must be an https:// URL");
  EXPECT_EQ(expect_error_reply(publish(channel, R"({"data":{},"attachments":[
                                   {"url":"https://x/a","thumbnailUrl":"http://x/t"}]})"),
                               400)["error"],
            "attachments[0].thumbnailUrl must be an https:// URL");
  // Spaces around the URL are tolerated, and an empty or null thumbnail counts as none.
  EXPECT_EQ(publish(channel, R"({"data":{},"attachments":[
                {"url":" HTTPS://x/a ","thumbnailUrl":""},{"url":"https://x/b","thumbnailUrl":null}]})")
                .status,
            200);
  // Two are stored: "still fine" and the publish just above. The refused ones between them left
  // nothing.
  EXPECT_EQ(stored_count(channel), 2u);
}

// People type these codes by hand, so dashes, no separators and spaces all have to lead to the
// same channel.
TEST_F(ServiceTest, ShortCodesResolveToTheirChannel) {
  const Channel channel = create_channel({{"title", "Ops"}, {"icon", "cloud"}, {"accent", "rose"}});
  const std::string digits = std::regex_replace(channel.short_code, std::regex("-"), "");
  const std::string spaced =
      digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6);
  for (const std::string& code : {channel.short_code, digits, spaced}) {
    const auto reply = call("POST", "/api/resolve-short-code", json{{"code", code}}.dump());
    ASSERT_EQ(reply.status, 200) << code;
    EXPECT_EQ(reply.json(), (json{{"ok", true},
                                  {"channel_code", channel.code},
                                  {"channel_title", "Ops"},
                                  {"channel_icon", "cloud"},
                                  {"channel_accent", "rose"}}));
  }
  // Picks a code that is surely not this channel's. In the rare case that the random digits are
  // all zeros, it takes the next number.
  const std::string other = digits == "000000000" ? "000-000-001" : "000-000-000";
  expect_error_reply(call("POST", "/api/resolve-short-code", json{{"code", other}}.dump()), 404);
  // The first has the right nine digits in the wrong groups, which is refused as malformed instead
  // of being looked up. A JSON number is refused too, since it could not keep leading zeros.
  for (const char* bad : {R"({"code":"12-345-6789"})", R"({"code":"123--456-789"})",
                          R"({"code":123456789})", R"({})", R"([])", "not json"}) {
    SCOPED_TRACE(bad);
    expect_error_reply(call("POST", "/api/resolve-short-code", bad), 400);
  }
}

TEST_F(ServiceTest, ChannelInfoAnswersTheAppearanceOfAKnownChannel) {
  const auto created = call("POST", "/api/channels",
                            json{{"title", "Ops"}, {"icon", "cloud"}, {"accent", "rose"}}.dump())
                           .json();
  const std::string code = created["channel_code"];
  const json expected{{"ok", true},
                      {"channel_code", code},
                      {"channel_title", "Ops"},
                      {"channel_icon", "cloud"},
                      {"channel_accent", "rose"}};
  std::string upper = code;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Lower case, upper case, the dashed form and one with white space around it all name the same
  // channel, and the answer always carries the plain code.
  for (const std::string& form : {code, upper, created["subscribe_code"].get<std::string>(),
                                  " " + created["subscribe_code"].get<std::string>() + "\n"}) {
    const auto reply = call("POST", "/api/channel-info", json{{"channel_code", form}}.dump(),
                            {{"Origin", "zorvi://localhost"}});
    EXPECT_EQ(reply.status, 200) << form;
    EXPECT_EQ(reply.json(), expected) << form;
    EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
  }
  const Channel plain = create_channel();
  // A channel without an appearance answers with empty strings, so a client finds the same fields
  // either way.
  EXPECT_EQ(call("POST", "/api/channel-info", json{{"channel_code", plain.code}}.dump()).json(),
            (json{{"ok", true},
                  {"channel_code", plain.code},
                  {"channel_title", ""},
                  {"channel_icon", ""},
                  {"channel_accent", ""}}));

  // Unlike channel-sync, which gives an empty history for a code it does not know, this endpoint
  // answers 404.
  EXPECT_EQ(expect_error_reply(call("POST", "/api/channel-info",
                                    json{{"channel_code", std::string(32, 'e')}}.dump()),
                               404)["error"],
            "Channel not found");
  // One code is a character short and the other has an extra "g", so neither is 32 hexadecimal
  // digits.
  for (const std::string& bad :
       {json{{"channel_code", code.substr(1)}}.dump(), json{{"channel_code", code + "g"}}.dump()}) {
    EXPECT_EQ(expect_error_reply(call("POST", "/api/channel-info", bad), 400)["error"],
              "Invalid channel code")
        << bad;
  }
  for (const char* bad : {R"({"channel_code":5})", "{}", "[]", "not json", ""}) {
    expect_error_reply(call("POST", "/api/channel-info", bad), 400);
  }
  expect_error_reply(call("GET", "/api/channel-info"), 405);
}

TEST_F(ServiceTest, ChannelSyncAnswersWhatCatchUpReads) {
  const Channel channel = create_channel();
  // Collected in publishing order: ids[0] is the oldest and ids[4] the newest, the reverse of the
  // order in which sync returns them.
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(publish(channel, json{{"n", i}}.dump()).json()["notification_id"]);
  }

  json page = sync({{"channel_code", channel.code}, {"limit", 2}, {"offset", 1}});
  EXPECT_EQ(page["ok"], true);
  EXPECT_EQ(page["matched_known_id"], false);
  EXPECT_EQ(page["returned_count"], 2);
  EXPECT_EQ(page["has_more"], true);
  // From the newest down the values are 4, 3, 2, 1, 0. Offset 1 skips the 4 and limit 2 takes 3
  // and 2, which leaves two more.
  EXPECT_EQ(page["items"][0]["data"]["n"], 3);

  // The spaces around the id are ignored. Newer than ids[2] are ids[4] and ids[3], so two come
  // back, newest first.
  json newer =
      sync({{"channel_code", channel.code}, {"last_known_notification_id", " " + ids[2] + " "}});
  EXPECT_EQ(newer["matched_known_id"], true);
  EXPECT_EQ(newer["returned_count"], 2);
  EXPECT_EQ(newer["items"][0]["notification_id"], ids[4]);

  // A cursor the service cannot find does not fail the request: the whole history comes back, and
  // matched_known_id tells the client so.
  json unmatched = sync({{"channel_code", channel.code}, {"last_known_notification_id", "gone"}});
  EXPECT_EQ(unmatched["matched_known_id"], false);
  EXPECT_EQ(unmatched["returned_count"], 5);
  EXPECT_EQ(unmatched["has_more"], false);

  // A channel nobody published to yet has an empty history, not an error.
  json empty = sync({{"channel_code", std::string(32, 'e')}});
  EXPECT_EQ(empty["items"], json::array());

  // Batch results are keyed by the code exactly as it was sent.
  const std::string shouted = channel.code.substr(0, 16) + "-" + channel.code.substr(16);
  std::string upper_text = shouted;
  for (char& c : upper_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json batch = sync(
      {{"channels",
        {{{"channel_code", upper_text}, {"last_known_notification_id", ids[3]}, {"limit", 200}},
         {{"channel_code", std::string(32, 'e')}, {"limit", 200}}}}});
  EXPECT_EQ(batch["ok"], true);
  ASSERT_EQ(batch["results"].size(), 2u);
  // The code is echoed with its dash and capitals, since a client looks its answer up under the
  // text it sent.
  EXPECT_EQ(batch["results"][0]["channel_code"], upper_text);
  EXPECT_EQ(batch["results"][0]["matched_known_id"], true);
  EXPECT_EQ(batch["results"][0]["returned_count"], 1);
  EXPECT_EQ(batch["results"][1]["channel_code"], std::string(32, 'e'));
  EXPECT_EQ(batch["results"][1]["returned_count"], 0);

  json too_many = {{"channels", json::array()}};
  for (int i = 0; i < 101; ++i) too_many["channels"].push_back({{"channel_code", channel.code}});
  // One bad entry spoils a whole batch, as the second case shows with a good code beside "nope".
  // The bare {} in this list is a JSON null and not an empty object.
  const json bad_requests[] = {
      too_many,
      {{"channels", {{{"channel_code", channel.code}}, {{"channel_code", "nope"}}}}},
      {{"channels", "all"}},
      {{"channels", {"not an object"}}},
      {{"channel_code", "xyz"}},
      {{"channel_code", 5}},
      {},
      {{"channel_code", channel.code}, {"limit", "10"}},
      {{"channel_code", channel.code}, {"limit", 0}},
      {{"channel_code", channel.code}, {"limit", 1.5}},
      {{"channel_code", channel.code}, {"offset", -1}},
      {{"channel_code", channel.code}, {"last_known_notification_id", 5}},
  };
  for (const json& bad : bad_requests) {
    // Shortened because the entry with 101 channels would fill the screen.
    SCOPED_TRACE(bad.dump().substr(0, 120));
    expect_error_reply(call("POST", "/api/channel-sync", bad.dump()), 400);
  }
  expect_error_reply(call("POST", "/api/channel-sync", "{\"channel_code\":"), 400);
  expect_error_reply(call("GET", "/api/channel-sync"), 405);
}

// The counterpart to the refusals at /api/channels: the endpoints clients use must answer the
// preflight as well as carry the header on real replies.
TEST_F(ServiceTest, BrowserClientsFromAnyOriginMayCallTheApi) {
  const auto preflight = call("OPTIONS", "/api/channel-sync", {},
                              {{"Origin", "zorvi://localhost"},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "content-type, cache-control"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), "*");
  EXPECT_NE(preflight.headers.at("access-control-allow-methods").find("POST"), std::string::npos);
  EXPECT_NE(preflight.headers.at("access-control-allow-headers").find("cache-control"),
            std::string::npos);

  const auto answer =
      call("POST", "/api/channel-sync", json{{"channel_code", std::string(32, 'a')}}.dump(),
           {{"Origin", "zorvi://localhost"}, {"Cache-Control", "no-store"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("access-control-allow-origin"), "*");
  // No url is given here and the status is left unchecked; what counts is that the header is
  // there, because a browser hides a reply without it from the page's script.
  EXPECT_EQ(call("GET", "/api/link-preview").headers.at("access-control-allow-origin"), "*");
}

TEST_F(ServiceTest, PagesAndUnknownPaths) {
  // The title is markup on purpose, to see that the page shows it as text and that the link
  // carries it percent-encoded.
  const Channel channel = create_channel({{"title", "<script>alert(1)</script> & co"}});
  const auto page = call("GET", "/" + channel.code);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.headers.at("content-type").starts_with("text/html"));
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"), std::string::npos);
  // No script tag may appear anywhere in the page, so this would also notice one that did not come
  // from the title.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  // The page hands out what a client reads as a channel, never the bare code.
  const std::string subscribe_code = service::format_subscribe_code(channel.code);
  EXPECT_NE(page.body.find(subscribe_code), std::string::npos);
  EXPECT_NE(page.body.find("/" + subscribe_code + "?title=%3Cscript%3E"), std::string::npos);
  EXPECT_NE(page.body.find(channel.short_code), std::string::npos);
  // Works because the subscribe code is dashed and in capitals, so showing it does not put the
  // plain code on the page.
  EXPECT_EQ(page.body.find(channel.code), std::string::npos);

  const auto doc = call("GET", "/doc");
  EXPECT_EQ(doc.status, 200);
  EXPECT_TRUE(doc.headers.at("content-type").starts_with("text/html"));
  EXPECT_NE(doc.body.find("id=\"display-rules\""), std::string::npos);
  // Self-contained: nothing is loaded from elsewhere.
  EXPECT_EQ(doc.body.find("<script"), std::string::npos);
  EXPECT_EQ(doc.body.find("src="), std::string::npos);
  EXPECT_EQ(doc.body.find("<link"), std::string::npos);
  expect_error_reply(call("POST", "/doc", "{}"), 405);

  EXPECT_EQ(call("GET", "/" + std::string(32, 'b')).status, 404);
  EXPECT_EQ(call("GET", "/").status, 200);
  expect_error_reply(call("GET", "/api/unknown"), 404);
  expect_error_reply(call("POST", "/api/unknown", "{}"), 404);
  // An ordinary GET here lacks the WebSocket handshake, and 426 tells the client that an upgrade
  // is required.
  expect_error_reply(call("GET", "/ws"), 426);
  expect_error_reply(call("GET", "/favicon.ico"), 404);
  expect_error_reply(call("DELETE", "/" + channel.key), 405);
}

TEST_F(ServiceTest, SubscribersReceiveNotifyMessagesForTheirChannelsOnly) {
  const Channel watched = create_channel();
  const Channel other = create_channel();
  auto subscriber = connect_ws("zorvi://localhost");
  // Connected but subscribed to nothing, to show that being connected is not enough to receive a
  // notification.
  auto bystander = connect_ws();

  // The same code twice counts as one subscription.
  subscriber->send_json({{"type", "subscribe"}, {"channelCodes", {watched.code, watched.code}}});
  EXPECT_EQ(subscriber->receive_json(), (json{{"type", "subscribed"}, {"subscribedCount", 1}}));
  // Codes in any spelling the client normalises are the same channel.
  std::string spaced = watched.code.substr(0, 8) + " " + watched.code.substr(8);
  // Adds to the earlier subscription and does not replace it. The spaced code is already known, so
  // the count goes from 1 to 2 and not to 3.
  subscriber->send_json({{"type", "subscribe"}, {"channelCodes", {spaced, other.code}}});
  EXPECT_EQ(subscriber->receive_json(), (json{{"type", "subscribed"}, {"subscribedCount", 2}}));

  const json published = publish(watched, json{{"data", {{"title", "hi"}}},
                                               {"controls", {{"ring", "force"}}},
                                               {"attachments", json::array()}}
                                              .dump())
                             .json();
  const json notify = subscriber->receive_json();
  EXPECT_EQ(notify, (json{{"type", "notify"},
                          {"channelCode", watched.code},
                          {"notification",
                           {{"notification_id", published["notification_id"]},
                            {"created_at_ms", published["created_at_ms"]},
                            {"data", {{"title", "hi"}}},
                            {"controls", {{"ring", "force"}}},
                            {"attachments", json::array()}}}}));
  // Silence can only be shown by waiting; by now the subscriber has its copy, so the bystander's
  // would have been sent too.
  EXPECT_EQ(bystander->receive(300ms), std::nullopt);

  subscriber->send_json({{"type", "unsubscribe"}, {"channelCodes", {watched.code}}});
  EXPECT_EQ(subscriber->receive_json(), (json{{"type", "unsubscribed"}, {"subscribedCount", 1}}));
  // Published first on purpose: if the unsubscribe had not worked, this one would arrive ahead of
  // the other channel's and fail the next check.
  publish(watched, R"({"title":"after"})");
  publish(other, R"({"title":"other"})");
  EXPECT_EQ(subscriber->receive_json()["channelCode"], other.code);
  EXPECT_EQ(subscriber->receive(300ms), std::nullopt);
}

// Sends a dozen bad messages over one connection, then uses that same connection to check the
// limit of 500 channels from both sides.
TEST_F(ServiceTest, BadWebSocketMessagesGetAnErrorAndTheConnectionStays) {
  const Channel channel = create_channel();
  auto client = connect_ws();
  std::vector<std::string> too_many;
  for (int i = 0; i < 600; ++i) {
    char code[33];
    // Writes a number as 32 hexadecimal digits, for example 1 as 31 zeros and a 1, which gives
    // distinct well-formed codes. The 33rd character is the terminator.
    std::snprintf(code, sizeof code, "%032x", i);
    too_many.push_back(code);
  }
  const std::string bad_messages[] = {
      json{{"type", "subscribe"}, {"channelCodes", too_many}}.dump(),
      json{{"type", "subscribe"}, {"channelCodes", {channel.code, "not-a-code"}}}.dump(),
      json{{"type", "subscribe"}, {"channelCodes", {5}}}.dump(),
      json{{"type", "subscribe"}, {"channelCodes", channel.code}}.dump(),
      json{{"type", "subscribe"}}.dump(),
      json{{"type", "dance"}}.dump(),
      json{{"channelCodes", {channel.code}}}.dump(),
      "[1,2,3]",
      "null",
      "this is not json",
      "{\"type\":\"subscribe\",",
      std::string(100 * 1024, ' '),  // over 64 KiB
  };
  for (const auto& message : bad_messages) {
    SCOPED_TRACE(message.substr(0, 80));
    client->send_text(message);
    // Every bad message gets an answer of its own, so reading one reply per message keeps the two
    // in step.
    const json reply = client->receive_json();
    EXPECT_EQ(reply["type"], "error");
    EXPECT_TRUE(reply["error"].is_string());
  }
  // None of the refused subscriptions took effect, and the connection works.
  EXPECT_TRUE(client->ping());
  client->send_json({{"type", "ping"}});
  EXPECT_EQ(client->receive_json(), (json{{"type", "pong"}}));
  too_many.resize(500);
  client->send_json({{"type", "subscribe"}, {"channelCodes", too_many}});
  // Exactly 500 also shows that nothing was left over from the refused messages; one stray
  // subscription to the real channel would have put this over the limit.
  EXPECT_EQ(client->receive_json(), (json{{"type", "subscribed"}, {"subscribedCount", 500}}));
  client->send_json({{"type", "subscribe"}, {"channelCodes", {channel.code}}});
  // The 501st channel is refused. The next lines free one place, take it with the same channel and
  // check that a notification really arrives.
  EXPECT_EQ(client->receive_json()["type"], "error");
  client->send_json({{"type", "unsubscribe"}, {"channelCodes", {too_many[0]}}});
  EXPECT_EQ(client->receive_json()["subscribedCount"], 499);
  client->send_json({{"type", "subscribe"}, {"channelCodes", {channel.code}}});
  EXPECT_EQ(client->receive_json()["subscribedCount"], 500);
  publish(channel, R"({"title":"delivered"})");
  EXPECT_EQ(client->receive_json()["notification"]["data"]["title"], "delivered");
}

// Stores some history, stops the service, starts another on the same database and compares what
// the two say.
TEST_F(ServiceTest, ARestartedServiceKeepsChannelsAndHistory) {
  const Channel channel = create_channel({{"title", "Kept"}});
  for (int i = 0; i < 3; ++i) publish(channel, json{{"n", i}}.dump());
  const json before = sync({{"channel_code", channel.code}});
  auto listener = connect_ws();

  // A clean stop gives exit status 0. It has to be finished before the next process is created,
  // because a database takes one service at a time.
  EXPECT_EQ(service_->stop(), 0);
  // A stopping service closes its WebSockets, so clients learn of it and need not wait for a
  // timeout.
  EXPECT_TRUE(listener->wait_closed(5s));
  service_ = std::make_unique<ServiceProcess>(db());

  // Compares the whole answer, so ids, times and order must all have survived.
  EXPECT_EQ(sync({{"channel_code", channel.code}}), before);
  EXPECT_EQ(call("POST", "/api/resolve-short-code", json{{"code", channel.short_code}}.dump())
                .json()["channel_title"],
            "Kept");
  const auto after = publish(channel, R"({"n":3})").json();
  // Ids must go on growing across a restart, or a client's saved cursor would hide what was
  // published afterwards.
  EXPECT_GT(after["notification_id"].get<std::string>(),
            before["items"][0]["notification_id"].get<std::string>());

  // The log says when it started and stopped, and never shows a publish key.
  const std::string log = service_->log();
  EXPECT_NE(log.find("started"), std::string::npos) << log;
  EXPECT_EQ(log.find(channel.key), std::string::npos) << log;
}

TEST_F(ServiceTest, ASecondServiceOnTheSameDatabaseRefusesToStart) {
  // Port 0 asks for any free port, so the two cannot collide there and the database is what they
  // compete for.
  const auto second = run_service_command({"--listen", "127.0.0.1:0", "--db", db().string()});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.output.find("in use"), std::string::npos) << second.output;
  EXPECT_TRUE(service_->running());
}

// Nesting that would take the service's stack when written out again is
// refused where it comes in, with the limit in the answer.
TEST_F(ServiceTest, DeepNestingIsRefusedAtTheDoor) {
  const Channel channel = create_channel();
  // The object is one level and the brackets add depth - 1 more. For a depth of 64 that is one
  // object around 63 arrays.
  const auto nested = [](int depth) {
    return R"({"v":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // This body is 5 + 2 * 31,999 + 1 = 64,004 bytes, still under 64 KiB, so it is refused for its
  // depth and not for its size.
  const json refused = expect_error_reply(publish(channel, nested(32'000)), 400);
  EXPECT_NE(refused["error"].get<std::string>().find("64 levels"), std::string::npos) << refused;
  expect_error_reply(publish(channel, nested(65)), 400);
  // The deep part sits in a field that a sync request does not use, and it is refused all the
  // same.
  expect_error_reply(call("POST", "/api/channel-sync",
                          R"({"channel_code":")" + channel.code + R"(","x":)" +
                              std::string(100, '[') + std::string(100, ']') + "}"),
                     400);
  // Together with the refusal of 65 above, this pins the limit to exactly 64.
  ASSERT_EQ(publish(channel, nested(64)).status, 200);
  EXPECT_EQ(stored_count(channel), 1u);

  auto client = connect_ws();
  // At 60,000 bytes it stays under the message size limit, so depth is again the reason.
  client->send_text(std::string(30'000, '[') + std::string(30'000, ']'));
  const json reply = client->receive_json();
  EXPECT_EQ(reply["type"], "error");
  EXPECT_NE(reply["error"].get<std::string>().find("64 levels"), std::string::npos) << reply;
  client->send_json({{"type", "ping"}});
  EXPECT_EQ(client->receive_json(), (json{{"type", "pong"}}));
}

// The heaviest notification a publisher can send: a body of control
// characters, six bytes apiece once written as JSON.
constexpr std::size_t kHeavyBodyBytes = 60 * 1024;
// The service's budget for the items of one sync answer, one heaviest item
// over it at most, and room for the rest of the answer.
constexpr std::size_t kAnswerBound = 1024 * 1024 + 6 * kHeavyBodyBytes + 4096;

// Adds a way to fill a channel with the largest notifications, for the tests that watch how much
// the service sends, keeps in memory and delays.
class HeavyChannelTest : public ServiceTest {
 protected:
  // Publishes `count` heaviest notifications; gives their ids, oldest first.
  std::vector<std::string> fill(const Channel& channel, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      // Each 0x01 byte is written as six characters in JSON, so 60 KiB of input grows to about 360
      // KiB in an answer.
      std::string body(kHeavyBodyBytes, '\x01');
      // Eight digits replace eight bytes, so the length stays the same while each body is
      // different. Starting from ten million keeps the number at eight digits.
      body.replace(0, 8, std::to_string(10'000'000 + i));
      // Sent as text because raw control characters are not allowed inside a JSON string. At 60
      // KiB it stays under the limit of 64 KiB for a body.
      const auto reply = publish(channel, body, "text/plain");
      EXPECT_EQ(reply.status, 200) << reply.body;
      ids.push_back(reply.json()["notification_id"]);
    }
    return ids;
  }
};

// Pages through a channel far larger than one answer may be, first from the start and then from a
// cursor, and ends with batches in which a heavy and a light channel share the budget.
TEST_F(HeavyChannelTest, ASyncAnswerIsBoundedInBytesAndPagingStillGetsEverything) {
  const Channel heavy = create_channel();
  const Channel light = create_channel();
  // As many as the worst request asks for; fewer where only behaviour is checked.
  const auto ids = fill(heavy, kMeasured ? 200 : 30);
  publish(light, R"({"title":"small"})");

  // The same channel twice, in any spelling, would only multiply the answer.
  std::string upper = heavy.code;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_error_reply(call("POST", "/api/channel-sync",
                          json{{"channels",
                                {{{"channel_code", heavy.code}, {"limit", 200}},
                                 {{"channel_code", upper}, {"limit", 200}}}}}
                              .dump()),
                     400);

  // The worst request: as many of this channel's heaviest items as a request may ask for.
  const long resident_before = service_->resident_kib();
  const auto largest =
      call("POST", "/api/channel-sync",
           json{{"channels", {{{"channel_code", heavy.code}, {"limit", 200}}}}}.dump());
  // Only printed for whoever reads the output; the bound on size is checked page by page below.
  std::cout << "[ figures  ] heaviest batch answer: " << largest.body.size() / 1024
            << " KiB; resident memory grew by " << service_->resident_kib() - resident_before
            << " KiB\n";

  // A page as catch-up asks for it: cut by bytes, flagged as having more.
  // Paging on by the number returned, as catch-up does, gets every item once.
  std::vector<std::string> seen;
  // Has no step of its own, because the offset must move by what was returned and not by the 200
  // asked for. About three of these items fill the 1 MiB budget, so a page is far shorter than its
  // limit.
  for (std::size_t offset = 0;;) {
    const auto reply =
        call("POST", "/api/channel-sync",
             json{{"channel_code", heavy.code}, {"limit", 200}, {"offset", offset}}.dump());
    ASSERT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), kAnswerBound);
    const json page = reply.json();
    // Even an item that is large by itself must be returned, otherwise the offset would stand
    // still and this loop would never end.
    ASSERT_GE(page["returned_count"].get<std::size_t>(), 1u);
    for (const auto& item : page["items"]) seen.push_back(item["notification_id"]);
    offset += page["returned_count"].get<std::size_t>();
    if (!page["has_more"].get<bool>()) break;
    // Reached only when another page is promised. If everything has been seen by then, the promise
    // is wrong, and stopping here also prevents an endless loop.
    ASSERT_LT(seen.size(), ids.size()) << "has_more past the end";
  }
  // The ids were collected oldest first and pages run newest first, hence the reversal. Equality
  // rules out gaps and repeats between pages.
  EXPECT_EQ(seen, std::vector<std::string>(ids.rbegin(), ids.rend()));

  // The same from a cursor: only what is newer, over as many pages as it takes.
  seen.clear();
  for (std::size_t offset = 0;;) {
    const json page = sync({{"channel_code", heavy.code},
                            {"last_known_notification_id", ids.front()},
                            {"limit", 200},
                            {"offset", offset}});
    EXPECT_EQ(page["matched_known_id"], true);
    for (const auto& item : page["items"]) seen.push_back(item["notification_id"]);
    offset += page["returned_count"].get<std::size_t>();
    if (!page["has_more"].get<bool>()) break;
  }
  // The reversed range stops one short, since the oldest id is the cursor itself and is not newer
  // than itself.
  EXPECT_EQ(seen, std::vector<std::string>(ids.rbegin(), ids.rend() - 1));

  // A batch shares one budget: channels whose turn comes after it is spent
  // are left out, and the client syncs those on their own.
  const auto batch_reply = call("POST", "/api/channel-sync",
                                json{{"channels",
                                      {{{"channel_code", heavy.code}, {"limit", 200}},
                                       {{"channel_code", light.code}, {"limit", 200}}}}}
                                    .dump());
  EXPECT_LT(batch_reply.body.size(), kAnswerBound);
  const json batch = batch_reply.json();
  // The heavy channel uses up the budget, so the light one is missing altogether, not listed with
  // an empty result that would look like no news.
  ASSERT_EQ(batch["results"].size(), 1u);
  EXPECT_EQ(batch["results"][0]["channel_code"], heavy.code);
  EXPECT_EQ(batch["results"][0]["has_more"], true);
  const json light_first = sync({{"channels",
                                  {{{"channel_code", light.code}, {"limit", 200}},
                                   {{"channel_code", heavy.code}, {"limit", 200}}}}});
  // With the small channel first there is budget left for the heavy one, so both are answered. The
  // order in the request decides.
  ASSERT_EQ(light_first["results"].size(), 2u);
  EXPECT_EQ(light_first["results"][0]["returned_count"], 1);
}

// One thread asks for heavy syncs back to back, while this one measures how long a small publish
// takes to reach a subscriber.
TEST_F(HeavyChannelTest, AHeavySyncDoesNotHoldUpOtherRequests) {
  const Channel heavy = create_channel();
  fill(heavy, 40);
  const Channel other = create_channel();
  auto listener = connect_ws();
  listener->send_json({{"type", "subscribe"}, {"channelCodes", {other.code}}});
  // Waits until the subscription is confirmed, so the first measured round cannot miss its
  // notification.
  listener->receive_json();

  std::atomic<bool> done{false};
  std::thread load([&] {
    json batch = {{"channels", json::array()}};
    batch["channels"].push_back({{"channel_code", heavy.code}, {"limit", 200}});
    // Six requests in a row keep the service busy long enough for several rounds of measuring.
    for (int i = 0; i < 6; ++i) call("POST", "/api/channel-sync", batch.dump());
    done = true;
  });
  std::vector<std::chrono::milliseconds> waits;
  while (!done) {
    // The time covers the whole way, from sending the publish to reading its notification from the
    // socket.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(publish(other, R"({"title":"meanwhile"})").status, 200);
    EXPECT_EQ(listener->receive_json()["type"], "notify");
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started));
  }
  // Joined before the ASSERT below, which may leave the function: destroying a thread that is
  // still joinable ends the program.
  load.join();
  // If the load had finished before the first round there would be nothing to take a median of.
  ASSERT_FALSE(waits.empty());
  std::sort(waits.begin(), waits.end());
  std::cout << "[ figures  ] publish to notify during heavy syncs: median "
            << waits[waits.size() / 2].count() << " ms, longest " << waits.back().count()
            << " ms over " << waits.size() << " publishes\n";
  // Before, one such batch held everything else for seconds.
  if (kMeasured) {
    EXPECT_LT(waits.back(), 1000ms);
  }
}

// Two subscribers stop reading while heavy notifications keep coming. The service must cut them
// off, keep its memory in bounds and welcome them when they connect again.
TEST_F(HeavyChannelTest, ASubscriberThatStopsReadingIsDroppedNotBuffered) {
  const Channel channel = create_channel();
  // One that comes back to read soon after it was dropped, one that never reads.
  auto returning = connect_ws();
  auto gone = connect_ws();
  for (auto* client : {returning.get(), gone.get()}) {
    client->send_json({{"type", "subscribe"}, {"channelCodes", {channel.code}}});
    ASSERT_EQ(client->receive_json()["type"], "subscribed");
  }
  const long resident_before = service_->resident_kib();

  // About 70 MB of frames for subscribers that read none of them.
  std::size_t published = 0;
  // Looks for the message twice in the log, since both subscribers have to be dropped before the
  // test goes on.
  const auto dropped = [&] {
    const std::string log = service_->log();
    const auto first = log.find("dropped a WebSocket subscriber");
    return first != std::string::npos &&
           log.find("dropped a WebSocket subscriber", first + 1) != std::string::npos;
  };
  while (published < 200 && !dropped()) published += fill(channel, 1).size();
  ASSERT_TRUE(dropped()) << "still queued after " << published << " notifications";

  // What it gets when it reads again: what was on its way, then a close
  // that tells it to come back, at which point it catches up.
  std::size_t received = 0;
  while (returning->receive(2s)) ++received;
  EXPECT_TRUE(returning->wait_closed(10s));
  // 1013 is the registered close code for "try again later", so a client can tell this from a
  // refusal.
  EXPECT_EQ(returning->close_code(), 1013);
  // Fewer than were published, so the rest was let go and not kept for the subscriber.
  EXPECT_LT(received, published);

  if (kMeasured) {
    // Tops the total up to 200, so the memory figure stands for the same load however early the
    // drop happened.
    published += fill(channel, static_cast<int>(200 - published)).size();
    const long growth_kib = service_->resident_kib() - resident_before;
    std::cout << "[ figures  ] resident memory grew by " << growth_kib
              << " KiB over 200 heaviest notifications to subscribers that stopped reading\n";
    // A full backlog for one subscriber would be about 200 * 360 = 72,000 KiB. The bound of 65,536
    // KiB lies below that, so keeping even one queue whole would fail.
    EXPECT_LT(growth_kib, 64 * 1024);
  }

  auto back = connect_ws();
  back->send_json({{"type", "subscribe"}, {"channelCodes", {channel.code}}});
  EXPECT_EQ(back->receive_json()["type"], "subscribed");
}

// Gives the service far fewer descriptors than there are clients, then checks that it stays idle,
// says so in the log without flooding it, and recovers.
TEST(ServiceLimits, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning) {
  TempDir dir;
  // The last argument limits the descriptors to 32, fewer than the 64 connections opened below.
  ServiceProcess service(dir.path() / "service.db", {}, 32);
  // Connections the kernel takes on the service's behalf while it has no
  // descriptor left to accept them with.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.port());
    ::inet_pton(AF_INET, service.host().c_str(), &address.sin_addr);
    // Succeeds even for connections the service has not accepted, because the kernel completes the
    // handshake and queues them.
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    held.push_back(fd);
  }
  // Lets the service accept what it can and run out before the measurement starts.
  std::this_thread::sleep_for(500ms);
  const auto cpu_before = service.cpu_time();
  std::this_thread::sleep_for(2s);
  const auto cpu_used = service.cpu_time() - cpu_before;
  // The used milliseconds over 2,000 ms, as a percentage, are the count divided by 20: the 200 ms
  // allowed below are 10 %.
  std::cout << "[ figures  ] out of descriptors: " << cpu_used.count() / 20.0
            << " % of a core over 2 s\n";
  if (kMeasured) {
    EXPECT_LT(cpu_used, 200ms) << "over 10% of a core while out of descriptors";
  }
  const std::string log = service.log();
  std::size_t reports = 0;
  for (auto at = log.find("accept failed"); at != std::string::npos;
       at = log.find("accept failed", at + 1)) {
    ++reports;
  }
  EXPECT_GE(reports, 1u) << log;
  // Retries go on for the whole wait, so a line for each would fill the log. At most two are
  // accepted.
  EXPECT_LE(reports, 2u) << log;

  // Descriptors come back as the held connections close, and with them service.
  for (const int fd : held) ::close(fd);
  int status = 0;
  // Tries until a request is answered or ten seconds have passed. A status of 0 means no answer so
  // far, and the check after the loop then fails.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       status == 0 && std::chrono::steady_clock::now() < deadline;) {
    try {
      status = http_call(service.host(), service.port(), "GET", "/").status;
    } catch (const std::exception&) {
      // A connection taken in while the closed ones were still being let go.
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_EQ(status, 200);
}

// Needs no running service: both commands end by themselves, help with status 0 and the bad
// address with 2, and the message names the expected form.
TEST(ServiceCommandLine, HelpAndBadOptions) {
  const auto help = run_service_command({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("--listen"), std::string::npos);
  const auto bad = run_service_command({"--listen", "nowhere"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.output.find("HOST:PORT"), std::string::npos) << bad.output;
}

}  // namespace
}  // namespace zorvi::testing
