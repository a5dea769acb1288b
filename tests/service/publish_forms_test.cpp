// Publishing in other tools' forms, through the Api as the server hands it
// requests: each form ends as one stored notification, delivered as stored.
#include "publish_forms.h"

#include <gtest/gtest.h>

#include "support/service_process.h"

namespace zorvi::service {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the Api in process, without a network, against a store opened in a temporary directory.
// GoogleTest builds a new fixture for each test, and SetUp opens the store, starts the Api on it
// and creates one channel whose publish key and channel code the tests then use. Requests go
// through call, or through operator_call when they must appear to come from this machine. An
// accepted publish is checked by published, which compares the answer, the stored notification and
// the delivered message; a refused one is checked by expect_refused, with stored_count showing
// what reached the store.
class PublishFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_.path() / "service.db", 100);
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // with an empty store_ or api_.
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    // The Api is built on *store_, so the store has to be in place before this line.
    api_.emplace(*store_, ApiConfig{"localhost", 8470, "http://127.0.0.1:8470"});
    // Creating a channel is an operator request, so it goes out as loopback. Its answer is the
    // source of both identifiers: the key publishes, while the code reads the channel back from
    // the store.
    const auto created = operator_call("POST", "/api/channels", "{}");
    ASSERT_EQ(created.response.status, 201) << created.response.body;
    const json answer = json::parse(created.response.body);
    key_ = answer["publish_key"];
    code_ = answer["channel_code"];
  }

  ApiOutcome call(const std::string& method, const std::string& target, const std::string& body,
                  Headers headers = {}, bool from_loopback = false) {
    // Positional initialisation: the order must follow the fields of HttpRequest. The address
    // given here is the one in the ApiConfig of SetUp.
    HttpRequest request{method, target, "", "", "127.0.0.1:8470", "", from_loopback, body};
    // The headers parameter is a copy and the binding is a reference, so names are lower-cased in
    // place without touching the caller's list. Tests can therefore write "X-Title" or "t" as a
    // client would.
    for (auto& [name, value] : headers) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // These two headers also have fields of their own in the request, so they are copied there
      // and still stay in the list. The comparison works only because the name is already lower
      // case.
      if (name == "content-type") request.content_type = value;
      if (name == "origin") request.origin = value;
    }
    // Must come after the loop, which still reads the list.
    request.headers = std::move(headers);
    return api_->handle(request);
  }

  ApiOutcome operator_call(const std::string& method, const std::string& target,
                           const std::string& body, Headers headers = {}) {
    // The last argument marks the request as coming from loopback. The webhook template test sends
    // the same body with and without it and gets 403 without.
    return call(method, target, body, std::move(headers), true);
  }

  // Publishes and gives the notification it stored; fails the test when
  // the publish is refused or the subscribers get anything else.
  Notification published(const std::string& method, const std::string& target,
                         const std::string& body, const Headers& headers = {}) {
    const ApiOutcome outcome = call(method, target, body, headers);
    // EXPECT rather than ASSERT throughout this method: the fatal macros need a function returning
    // void, and this one returns a Notification.
    EXPECT_EQ(outcome.response.status, 200)
        << method << " " << target << ": " << outcome.response.body;
    // Reads a single item from the start of the channel. Tests publish many times to the same
    // channel and expect the latest each time, so this relies on sync giving the newest
    // notification first.
    auto page = store_->sync(code_, std::nullopt, 0, 1);
    EXPECT_TRUE(page && !page->items.empty());
    // Covers the checks above that did not stop the method. Without it, front() could run on an
    // empty page, or a refused publish could hand back the notification of an earlier one. The
    // caller gets an empty Notification, and the test has already been marked as failed.
    if (!page || page->items.empty() || outcome.response.status != 200) return {};
    const Notification& stored = page->items.front();
    EXPECT_TRUE(outcome.delivery);
    if (outcome.delivery) {
      // The message is JSON text for subscribers. Comparing its parts with the stored ones proves
      // that live delivery and a later sync show the same data, controls and attachments.
      const json notify = json::parse(*outcome.delivery->message);
      EXPECT_EQ(notify["channelCode"], code_);
      EXPECT_EQ(notify["notification"]["data"], stored.data);
      EXPECT_EQ(notify["notification"]["controls"], stored.controls);
      EXPECT_EQ(notify["notification"]["attachments"], stored.attachments);
    }
    return stored;
  }

  // A refused publish: the status, an error text containing `mentions`,
  // and nothing stored or delivered.
  void expect_refused(const ApiOutcome& outcome, int status, const std::string& mentions,
                      const std::string& what) {
    EXPECT_EQ(outcome.response.status, status) << what << ": " << outcome.response.body;
    // Parsing with exceptions turned off: a body that is not JSON gives a discarded value instead
    // of a parse exception.
    const json body = json::parse(outcome.response.body, nullptr, false);
    // The defaults are chosen so that a missing field fails: without "ok" the value is true, and
    // without "error" the searched text is empty and cannot contain the mention.
    EXPECT_EQ(body.value("ok", true), false) << what;
    EXPECT_NE(body.value("error", "").find(mentions), std::string::npos)
        << what << ": " << outcome.response.body;
    // Only the delivery is checked here. Tests that also want proof that the store is untouched
    // compare stored_count afterwards.
    EXPECT_FALSE(outcome.delivery) << what;
  }

  // Asks the store itself rather than the answers, so a publish that was refused but still left a
  // notification behind would show up.
  std::size_t stored_count() {
    auto page = store_->sync(code_, std::nullopt, 0, 200);
    return page ? page->items.size() : 0;
  }

  // Members are destroyed in reverse order, so the Api goes first, then the store it works on, and
  // the directory holding the database last. Keep this order when adding members.
  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::optional<Api> api_;
  std::string key_;
  std::string code_;
};

TEST_F(PublishFormsTest, NtfyPrioritiesMapToSeverityAndLevel) {
  struct Case {
    std::string priority;  // "" sends none
    int level;
    const char* severity;
  };
  // Names and numbers share one scale: 1 to 3 are info, 4 is warning and 5 is critical. "HIGH"
  // shows that letter case does not matter, and the first row shows that a missing priority counts
  // as level 3.
  const Case cases[] = {
      {"", 3, "info"},        {"1", 1, "info"},          {"min", 1, "info"},
      {"2", 2, "info"},       {"low", 2, "info"},        {"3", 3, "info"},
      {"default", 3, "info"}, {"4", 4, "warning"},       {"HIGH", 4, "warning"},
      {"5", 5, "critical"},   {"urgent", 5, "critical"}, {"max", 5, "critical"},
  };
  for (const Case& one : cases) {
    Headers headers;
    // An empty priority must send no header at all; an empty header value would be a different
    // case.
    if (!one.priority.empty()) headers.emplace_back("Priority", one.priority);
    const Notification stored = published("PUT", "/" + key_, "Backup done", headers);
    // The whole object is compared, so an extra control would fail as well.
    EXPECT_EQ(stored.controls, (json{{"severity", one.severity}, {"level", one.level}}))
        << one.priority;
    // The default level goes only into the controls. The data records a priority only when the
    // publisher sent one.
    if (one.priority.empty()) {
      EXPECT_FALSE(stored.data.contains("priority"));
    } else {
      // The data holds the number even when a name was sent: "urgent" is stored as 5.
      EXPECT_EQ(stored.data["priority"], one.level) << one.priority;
    }
  }
  // Just below and just above the range, an unknown name, and a fraction. They are sent as
  // X-Priority, which also covers the second spelling of the header.
  for (const char* bad : {"0", "6", "extreme", "2.5"}) {
    expect_refused(call("PUT", "/" + key_, "x", {{"X-Priority", bad}}), 400, "priority", bad);
  }
  // A browser's own Priority header is no ntfy priority: our JSON form stays.
  const Notification own =
      published("POST", "/" + key_, R"({"title": "Own form"})",
                {{"Content-Type", "application/json"}, {"Priority", "u=1, i"}});
  // Read as an ntfy priority, "u=1, i" would be refused like the values above. The empty controls
  // confirm that the request took the other path, since the ntfy form adds a severity and level
  // even when none is sent.
  EXPECT_EQ(own.data, (json{{"title", "Own form"}}));
  EXPECT_EQ(own.controls, json::object());
}

TEST_F(PublishFormsTest, GotifyPrioritiesMapToSeverityAndLevel) {
  // Gotify's scale runs from 0 to 10 and is folded into five levels. The pairs sit on the band
  // edges: 0 gives 1, 1 to 3 give 2, 4 to 7 give 3, 8 and 9 give 4, and 10 gives 5.
  const std::pair<int, int> bands[] = {{0, 1}, {1, 2}, {3, 2}, {4, 3}, {5, 3},
                                       {7, 3}, {8, 4}, {9, 4}, {10, 5}};
  for (const auto& [priority, level] : bands) {
    const Notification stored =
        published("POST", "/message?token=" + key_,
                  json{{"title", "T"}, {"message", "M"}, {"priority", priority}}.dump(),
                  {{"Content-Type", "application/json"}});
    EXPECT_EQ(stored.controls["level"], level) << priority;
    // Unlike the level, the data keeps the number as sent: priority 7 has level 3 but is stored as
    // 7.
    EXPECT_EQ(stored.data["priority"], priority);
  }
  // Without a priority the level is 3, not the 1 that an explicit 0 would give. No content type is
  // sent here either, and the body is still read as JSON.
  const Notification unset = published("POST", "/message?token=" + key_, R"({"message": "M"})", {});
  EXPECT_EQ(unset.controls, (json{{"severity", "info"}, {"level", 3}}));
  EXPECT_EQ(published("POST", "/message?token=" + key_, R"({"message": "M", "priority": 10})")
                .controls["severity"],
            "critical");
  // Both sides of the range, a string and a fraction. Names are not accepted in this form, unlike
  // in the ntfy one.
  for (const json& bad : {json(11), json(-1), json("x"), json(2.5)}) {
    expect_refused(
        call("POST", "/message?token=" + key_, json{{"message", "M"}, {"priority", bad}}.dump()),
        400, "priority", bad.dump());
  }
}

TEST_F(PublishFormsTest, NtfyFieldsComeFromHeadersOrQueryParameters) {
  struct Case {
    Headers headers;
    std::string query;
    json data;
  };
  const std::string body = "Disk at 93%";
  // Each row pairs one way of sending a field with the data it must produce. In a query both %20
  // and + become a space. In a tag list blanks around a tag are trimmed and empty entries dropped,
  // so "warning, disk,,backup" gives three tags. A false markdown value leaves the key out instead
  // of storing false.
  const Case cases[] = {
      {{{"Title", "Disk"}}, "", {{"title", "Disk"}}},
      {{{"X-Title", "Disk"}}, "", {{"title", "Disk"}}},
      {{{"t", "Disk"}}, "", {{"title", "Disk"}}},
      {{}, "title=Disk%20full", {{"title", "Disk full"}}},
      {{}, "t=Disk+full", {{"title", "Disk full"}}},
      // A header wins over the same field in the query.
      {{{"Title", "From header"}}, "title=From+query", {{"title", "From header"}}},
      {{{"Tags", "warning, disk,,backup"}}, "", {{"tags", {"warning", "disk", "backup"}}}},
      {{}, "tags=a,b", {{"tags", {"a", "b"}}}},
      {{{"Click", "https://grafana.example/d/1"}}, "", {{"click", "https://grafana.example/d/1"}}},
      {{}, "click=http%3A%2F%2Flan.example%2F", {{"click", "http://lan.example/"}}},
      {{{"Icon", "https://example.com/i.png"}}, "", {{"icon", "https://example.com/i.png"}}},
      {{{"Markdown", "yes"}}, "", {{"markdown", true}}},
      {{}, "md=1", {{"markdown", true}}},
      {{{"Markdown", "no"}}, "", json::object()},
  };
  for (const Case& one : cases) {
    const std::string target = "/" + key_ + (one.query.empty() ? "" : "?" + one.query);
    const Notification stored = published("POST", target, body, one.headers);
    // The body is the same for all rows, so it is added here to a copy of the row. Comparing the
    // complete object also catches fields that should not have been stored.
    json expected = one.data;
    expected["body"] = body;
    EXPECT_EQ(stored.data, expected) << target << " " << stored.data.dump();
  }
}

TEST_F(PublishFormsTest, NtfyActionsShortAndJsonForms) {
  struct Case {
    std::string actions;
    json expected;
  };
  const Case cases[] = {
      {"view, Open portal, https://home.example/, clear=true",
       {{{"label", "Open portal"}, {"kind", "view"}, {"url", "https://home.example/"}}}},
      {R"(http, Turn down, https://api.example/, body='{"temperature": 65}')",
       {{{"label", "Turn down"},
         {"kind", "http"},
         {"method", "POST"},
         {"url", "https://api.example/"},
         {"headers", json::object()},
         {"body", R"({"temperature": 65})"}}}},
      {"action=http, label=Close, url=https://api.example/?a=b, method=put, "
       "headers.Authorization=Bearer zAx",
       {{{"label", "Close"},
         {"kind", "http"},
         {"method", "PUT"},
         {"url", "https://api.example/?a=b"},
         {"headers", {{"Authorization", "Bearer zAx"}}},
         {"body", ""}}}},
      // Quotes keep commas and semicolons; Android-only kinds are dropped.
      {R"(view, "Open; now, please", https://a.example/; broadcast, Take picture, extras.cmd=pic)",
       {{{"label", "Open; now, please"}, {"kind", "view"}, {"url", "https://a.example/"}}}},
      {R"([{"action": "view", "label": "A", "url": "https://a.example/"},
          {"action": "copy", "label": "Copy", "value": "x"}])",
       {{{"label", "A"}, {"kind", "view"}, {"url", "https://a.example/"}}}},
  };
  for (const Case& one : cases) {
    const Notification stored = published("PUT", "/" + key_, "Door", {{"Actions", one.actions}});
    // Compares the complete list, so a dropped kind such as broadcast or copy must leave no entry
    // behind.
    EXPECT_EQ(stored.data["actions"], one.expected) << one.actions;
  }
  // One mistake per row, each with a word its error must contain: a fourth action, URLs that are
  // not web addresses, an unclosed quote, an unknown kind, a missing label and broken JSON. An
  // unknown kind is an error, whereas broadcast and copy above are known kinds and are dropped
  // quietly.
  const std::pair<std::string, std::string> refused[] = {
      {"view, A, https://a.example/; view, B, https://b.example/; view, C, https://c.example/; "
       "view, D, https://d.example/",
       "At most 3"},
      {"view, Open, ftp://files.example/", "url"},
      {"view, Open, javascript:alert(1)", "url"},
      {"view, Open, 'https://a.example/", "quote"},
      {"shout, Open, https://a.example/", "Unknown action"},
      {"view", "label"},
      {"[{\"action\": \"view\"", "JSON"},
  };
  for (const auto& [actions, mentions] : refused) {
    expect_refused(call("PUT", "/" + key_, "Door", {{"Actions", actions}}), 400, mentions, actions);
  }
}

TEST_F(PublishFormsTest, AttachmentsAndLinksMustBeWebUrls) {
  // With no filename given, the name is the last path segment, without the query and
  // percent-decoded: "Front%20door.jpg?size=large" becomes "Front door.jpg". The URL itself is
  // stored exactly as sent.
  const Notification stored =
      published("PUT", "/" + key_, "Snapshot",
                {{"Attach", "https://cam.example/shots/Front%20door.jpg?size=large"}});
  EXPECT_EQ(stored.attachments,
            (json{{{"url", "https://cam.example/shots/Front%20door.jpg?size=large"},
                   {"name", "Front door.jpg"}}}));
  // The f parameter takes precedence over the "x" that the URL would give. With an empty body, the
  // file name also serves as the text, so the notification is not refused as empty.
  const Notification named =
      published("POST", "/" + key_ + "?attach=https://a.example/x&f=report.pdf", "");
  EXPECT_EQ(named.attachments, (json{{{"url", "https://a.example/x"}, {"name", "report.pdf"}}}));
  EXPECT_EQ(named.data, (json{{"body", "report.pdf"}}));

  // Attachments and icons must be https, while click also accepts http, as the field test above
  // shows, but not file. A filename without an attach URL means a file upload, which is refused,
  // and so is a delay.
  const std::pair<Headers, std::string> refused[] = {
      {{{"Attach", "http://cam.example/a.jpg"}}, "attach must be an https:// URL"},
      {{{"Icon", "http://cam.example/a.png"}}, "icon must be an https:// URL"},
      {{{"Click", "file:///etc/passwd"}}, "click"},
      {{{"Filename", "photo.jpg"}}, "https:// URL as attach"},
      {{{"Delay", "30m"}}, "Delayed delivery"},
  };
  for (const auto& [headers, mentions] : refused) {
    // Each row has exactly one header, so its name is enough to label a failure.
    expect_refused(call("PUT", "/" + key_, "x", headers), 400, mentions, headers[0].first);
  }
  // Files sent as the body are refused, not stored as text.
  expect_refused(call("PUT", "/" + key_, std::string("\x89PNG\r\n\x1a\n\xff", 9)), 400, "UTF-8",
                 "binary body");
  // Only the two successful publishes at the top of the test may be in the store; none of the
  // refused ones adds to it.
  EXPECT_EQ(stored_count(), 2u);
}

TEST_F(PublishFormsTest, MarkdownIsStoredAsTextWithAFlag) {
  // Holds both Markdown and an HTML tag, so any rendering, escaping or stripping on the way to the
  // store would change the text and fail the comparison.
  const std::string text = "**Deploy** <b>done</b>\n- web-3";
  // Two ways to set the flag in the ntfy form: its own header, or the content type of the body.
  for (const Headers& headers :
       {Headers{{"Markdown", "true"}}, Headers{{"Content-Type", "text/markdown"}}}) {
    const Notification stored = published("PUT", "/" + key_, text, headers);
    EXPECT_EQ(stored.data, (json{{"body", text}, {"markdown", true}}));
  }
  // Gotify has no markdown or click field; both come from entries nested in extras. The comparison
  // below also shows that extras itself is not stored.
  const Notification gotify =
      published("POST", "/message",
                json{{"message", text},
                     {"extras",
                      {{"client::display", {{"contentType", "text/markdown"}}},
                       {"client::notification", {{"click", {{"url", "https://ci.example/1"}}}}}}}}
                    .dump(),
                {{"X-Gotify-Key", key_}, {"Content-Type", "application/json"}});
  EXPECT_EQ(gotify.data,
            (json{{"body", text}, {"markdown", true}, {"click", "https://ci.example/1"}}));
}

TEST_F(PublishFormsTest, JsonPublishToTheRootTakesTheKeyAsTopic) {
  // The key travels in the body here, as topic, because the path is only "/".
  const Notification stored = published(
      "POST", "/",
      json{{"topic", key_},
           {"title", "Backup"},
           {"message", "Done in 4 min"},
           {"priority", 4},
           {"tags", {"backup", "nas"}},
           {"click", "https://nas.example/"},
           {"attach", "https://nas.example/log.txt"},
           {"markdown", true},
           {"actions", {{{"action", "view"}, {"label", "Log"}, {"url", "https://nas.example/l"}}}}}
          .dump(),
      // Some publishers send part of it as headers beside the JSON.
      {{"Content-Type", "application/json"},
       {"X-Icon", "https://nas.example/i.png"},
       {"X-Priority", "1"}});
  // Shows how JSON and headers combine. The icon exists only as a header and fills the gap, while
  // priority is in both and the JSON wins: 4 is stored, not the 1 from X-Priority. The message is
  // stored as body, and attach moves to the attachments.
  EXPECT_EQ(stored.data,
            (json{{"title", "Backup"},
                  {"body", "Done in 4 min"},
                  {"priority", 4},
                  {"tags", {"backup", "nas"}},
                  {"click", "https://nas.example/"},
                  {"icon", "https://nas.example/i.png"},
                  {"markdown", true},
                  {"actions",
                   {{{"label", "Log"}, {"kind", "view"}, {"url", "https://nas.example/l"}}}}}));
  // Level 4 follows from the priority in the JSON; the header's 1 would have given info.
  EXPECT_EQ(stored.controls, (json{{"severity", "warning"}, {"level", 4}}));
  EXPECT_EQ(stored.attachments,
            (json{{{"url", "https://nas.example/log.txt"}, {"name", "log.txt"}}}));
  // The topic is the secret publish key, and stored data goes to subscribers, so the whole text is
  // searched for it rather than one field.
  EXPECT_FALSE(stored.data.dump().find(key_) != std::string::npos) << "the key is not stored";

  // PUT without a content type works too. The answer has the event and id fields an ntfy client
  // expects, next to our own notification_id.
  const ApiOutcome answer = call("PUT", "/", json{{"topic", key_}, {"message", "m"}}.dump());
  ASSERT_EQ(answer.response.status, 200);
  const json body = json::parse(answer.response.body);
  EXPECT_EQ(body["event"], "message");
  EXPECT_EQ(body["id"], body["notification_id"]);
}

TEST_F(PublishFormsTest, GotifyTakesTheKeyFromTokenHeaderOrBearerAndFormFields) {
  const std::string json_body = R"({"title": "T", "message": "M", "priority": 5})";
  // The same body is sent each way, so only the place of the key differs between rows.
  const std::pair<std::string, Headers> ways[] = {
      {"/message?token=" + key_, {}},
      {"/message", {{"X-Gotify-Key", key_}}},
      {"/message", {{"Authorization", "Bearer " + key_}}},
  };
  for (const auto& [target, headers] : ways) {
    const Notification stored = published("POST", target, json_body, headers);
    EXPECT_EQ(stored.data, (json{{"title", "T"}, {"body", "M"}, {"priority", 5}})) << target;
  }
  // Form values are decoded, so "93%25+on+%2Fvar" becomes "93% on /var", and the priority, which
  // arrives as text, is stored as the number 8.
  const Notification form =
      published("POST", "/message?token=" + key_, "title=Disk&message=93%25+on+%2Fvar&priority=8",
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(form.data, (json{{"title", "Disk"}, {"body", "93% on /var"}, {"priority", 8}}));
  // The line break inside the message belongs to the value and must survive, while the one just
  // before each boundary is part of the delimiter and must not end up in it.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nBuild\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nline 1\r\nline 2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"priority\"\r\n\r\n2\r\n--XyZ--\r\n";
  const Notification parts = published("POST", "/message?token=" + key_, multipart,
                                       {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(parts.data, (json{{"title", "Build"}, {"body", "line 1\r\nline 2"}, {"priority", 2}}));

  const ApiOutcome answer = call("POST", "/message?token=" + key_, json_body);
  ASSERT_EQ(answer.response.status, 200);
  const json body = json::parse(answer.response.body);
  // The answer has Gotify's shape: a numeric id, with the message and priority echoed back.
  EXPECT_TRUE(body["id"].is_number_unsigned());
  EXPECT_EQ(body["message"], "M");
  EXPECT_EQ(body["priority"], 5);
}

TEST_F(PublishFormsTest, OnlyThePublishKeyPublishes) {
  // Long enough to be taken as a key, so it gets as far as the lookup and finds no channel. The
  // last row uses "short" instead, which is already refused as malformed with 400.
  const std::string unknown(48, 'q');
  const std::string alert = R"({"version": "4", "status": "firing", "alerts": []})";
  struct Case {
    std::string method, target, body;
    Headers headers;
    int status;
  };
  // The status depends on the form: /message answers 401 for a missing or wrong key, the other
  // forms 404 for an unknown one, and a JSON publish without a topic 400. The row with "Basic "
  // carries the right key, so it shows that only the Bearer scheme is read.
  const Case cases[] = {
      {"PUT", "/" + unknown, "x", {}, 404},
      // The channel code names the channel for subscribers; it never publishes.
      {"PUT", "/" + code_, "x", {}, 404},
      {"POST", "/" + code_, "x", {{"Title", "t"}}, 404},
      {"POST", "/", json{{"topic", unknown}, {"message", "x"}}.dump(), {}, 404},
      {"POST", "/", json{{"topic", code_}, {"message", "x"}}.dump(), {}, 404},
      {"POST", "/", R"({"message": "x"})", {}, 400},
      {"POST", "/message?token=" + unknown, R"({"message": "x"})", {}, 401},
      {"POST", "/message", R"({"message": "x"})", {{"X-Gotify-Key", code_}}, 401},
      {"POST", "/message", R"({"message": "x"})", {}, 401},
      {"POST", "/message", R"({"message": "x"})", {{"Authorization", "Basic " + key_}}, 401},
      {"POST", "/" + unknown + "/alertmanager", alert, {}, 404},
      {"POST", "/" + code_ + "/webhook", R"({"title": "x"})", {}, 404},
      {"POST", "/short/alertmanager", alert, {}, 400},
  };
  for (const Case& one : cases) {
    const ApiOutcome outcome = call(one.method, one.target, one.body, one.headers);
    EXPECT_EQ(outcome.response.status, one.status) << one.method << " " << one.target;
    EXPECT_FALSE(outcome.delivery) << one.target;
  }
  // Wrong keys must leave nothing in the channel, even where the request names it by its code.
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(PublishFormsTest, MissingFieldsAreRefusedOrLeftOut) {
  struct Case {
    std::string method, target, body;
    Headers headers;
    std::string mentions;
  };
  // Each row lacks or breaks one thing. A body of blanks counts as empty even when tags are
  // present, and a message may come as the body or as a parameter but not as both.
  const Case cases[] = {
      {"PUT", "/" + key_, "", {}, "empty"},
      {"PUT", "/" + key_, "  \n", {{"Tags", "a"}}, "empty"},
      {"PUT", "/" + key_, "body", {{"Message", "and param"}}, "not both"},
      {"POST", "/", "", {}, "empty"},
      {"POST", "/", R"({"topic": "KEY", "title": 5})", {}, "title must be a string"},
      {"POST", "/message?token=" + key_, R"({"title": "only"})", {}, "message is required"},
      {"POST", "/message?token=" + key_, R"({"message": "m", "extras": 3})", {}, "extras"},
      {"POST",
       "/" + key_ + "/alertmanager",
       R"({"version": "4", "status": "firing"})",
       {},
       "alerts"},
      {"POST",
       "/" + key_ + "/alertmanager",
       R"({"version": "4", "status": "odd", "alerts": []})",
       {},
       "status"},
      {"POST",
       "/" + key_ + "/alertmanager",
       R"({"version": "3", "status": "firing", "alerts": []})",
       {},
       "version 4"},
      {"POST", "/" + key_ + "/webhook", R"({"text": "no title or body here"})", {}, "neither"},
      {"POST", "/" + key_ + "/webhook", "not json", {}, "not valid JSON"},
  };
  // Taken by value because the body is edited below. KEY stands for the run-time key, which a raw
  // string literal cannot contain; a row without it is sent unchanged.
  for (Case one : cases) {
    const auto at = one.body.find("KEY");
    if (at != std::string::npos) one.body.replace(at, 3, key_);
    expect_refused(call(one.method, one.target, one.body, one.headers), 400, one.mentions,
                   one.target + " " + one.body);
  }
  // Checked before the accepted publishes that follow, which do add to the store.
  EXPECT_EQ(stored_count(), 0u);
  // A title alone, or a message alone, is a notification.
  EXPECT_EQ(published("PUT", "/" + key_, "", {{"Title", "Ping"}}).data, (json{{"title", "Ping"}}));
  EXPECT_EQ(published("POST", "/message?token=" + key_, R"({"message": "M"})").data,
            (json{{"body", "M"}}));
}

TEST_F(PublishFormsTest, OurOwnPublishFormIsUnchanged) {
  // A JSON object stays our form whatever curl calls its content type.
  const Notification object =
      published("POST", "/" + key_, R"({"title": "Deploy", "body": "web-3"})",
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(object.data, (json{{"title", "Deploy"}, {"body", "web-3"}}));
  // The controls tell the two paths apart: our own form adds none, while the ntfy form fills in
  // info and level 3.
  EXPECT_EQ(object.controls, json::object());
  const Notification text =
      published("POST", "/" + key_, "Backup completed", {{"Content-Type", "text/plain"}});
  // Plain text declared as text/plain is also our own form, so it gets no default severity or
  // level.
  EXPECT_EQ(text.data, (json{{"body", "Backup completed"}}));
  EXPECT_EQ(text.controls, json::object());
  // What `curl -d text` sends was refused before; it is now an ntfy-style message.
  const Notification plain = published("POST", "/" + key_, "Backup completed",
                                       {{"Content-Type", "application/x-www-form-urlencoded"}});
  // The same text as above, but the form content type sends it down the ntfy path, visible in the
  // controls on the next line.
  EXPECT_EQ(plain.data, (json{{"body", "Backup completed"}}));
  EXPECT_EQ(plain.controls, (json{{"severity", "info"}, {"level", 3}}));
  expect_refused(call("POST", "/" + key_, "{", {{"Content-Type", "application/json"}}), 400, "JSON",
                 "bad JSON");
}

// Builds one alert in the shape Alertmanager sends. An alert that is still firing carries the zero
// time as its end, as Alertmanager does, and the tests below expect that to be left out. The
// fingerprint is the same for every alert made here.
json alert(const std::string& status, const json& labels, const json& annotations) {
  json one{{"status", status},
           {"labels", labels},
           {"annotations", annotations},
           {"startsAt", "2026-12-18T02:00:00Z"},
           {"endsAt", status == "resolved" ? "2026-12-18T02:05:00Z" : "0001-01-01T00:00:00Z"},
           {"generatorURL", "http://prometheus:9090/graph"},
           {"fingerprint", "c4b1d6e2f0a3b5c7"}};
  return one;
}

TEST_F(PublishFormsTest, AlertmanagerGroupsBecomeOneNotificationEach) {
  const std::string target = "/" + key_ + "/alertmanager";
  // Two alerts of one group with shared labels and annotations. Publishing them must give one
  // notification, not two.
  json group{
      {"version", "4"},
      {"groupKey", "{}:{alertname=\"DiskFull\"}"},
      {"truncatedAlerts", 0},
      {"status", "firing"},
      {"receiver", "zorvi"},
      {"groupLabels", {{"alertname", "DiskFull"}}},
      {"commonLabels", {{"alertname", "DiskFull"}, {"severity", "critical"}}},
      {"commonAnnotations", {{"summary", "Disk almost full"}, {"description", "93% on /var"}}},
      {"externalURL", "http://alertmanager.example:9093"},
      {"alerts",
       {alert("firing",
              {{"alertname", "DiskFull"}, {"instance", "web-1"}, {"severity", "critical"}},
              {{"summary", "Disk almost full"}}),
        alert("firing",
              {{"alertname", "DiskFull"}, {"instance", "web-2"}, {"severity", "critical"}},
              {{"summary", "Disk almost full"}})}}};
  const Notification firing = published("POST", target, group.dump());
  // The title is the status, the number of alerts and the common summary; the alert name is only a
  // fallback, shown further down. The common description becomes the body.
  EXPECT_EQ(firing.data["title"], "[FIRING:2] Disk almost full");
  EXPECT_EQ(firing.data["body"], "93% on /var");
  EXPECT_EQ(firing.data["status"], "firing");
  EXPECT_EQ(firing.data["group_key"], "{}:{alertname=\"DiskFull\"}");
  EXPECT_EQ(firing.data["click"], "http://alertmanager.example:9093");
  EXPECT_EQ(firing.controls, (json{{"severity", "critical"}, {"level", 5}}));
  ASSERT_EQ(firing.data["alerts"].size(), 2u);
  // The exact comparison shows which alert fields are kept and under which names: startsAt becomes
  // starts_at, generatorURL is dropped, and the zero endsAt gives no ends_at.
  EXPECT_EQ(firing.data["alerts"][1],
            (json{{"status", "firing"},
                  {"labels",
                   {{"alertname", "DiskFull"}, {"instance", "web-2"}, {"severity", "critical"}}},
                  {"annotations", {{"summary", "Disk almost full"}}},
                  {"starts_at", "2026-12-18T02:00:00Z"},
                  {"fingerprint", "c4b1d6e2f0a3b5c7"}}));

  // The same group is sent again as resolved, with the alerts changed to match, so only the status
  // and the end time differ from the first publish.
  group["status"] = "resolved";
  for (json& one : group["alerts"]) {
    one["status"] = "resolved";
    one["endsAt"] = "2026-12-18T02:05:00Z";
  }
  const Notification resolved = published("POST", target, group.dump());
  // A resolved title has no count, although the group still lists two alerts.
  EXPECT_EQ(resolved.data["title"], "[RESOLVED] Disk almost full");
  // The group key stays the same across both notifications, so a reader can connect the resolution
  // with its alert.
  EXPECT_EQ(resolved.data["group_key"], firing.data["group_key"]);
  // The common labels still say critical, but a resolved group is always info.
  EXPECT_EQ(resolved.controls, (json{{"severity", "info"}, {"level", 3}}));
  // Now that endsAt is a real time, it is stored.
  EXPECT_EQ(resolved.data["alerts"][0]["ends_at"], "2026-12-18T02:05:00Z");

  // Without common annotations: the alert name, and a line per alert.
  const json bare{
      {"version", "4"},
      {"status", "firing"},
      {"groupKey", "g"},
      {"commonLabels", {{"alertname", "HighLoad"}}},
      {"alerts",
       {alert("firing", {{"alertname", "HighLoad"}, {"host", "a"}, {"severity", "warning"}},
              json::object()),
        alert("firing", {{"alertname", "HighLoad"}, {"host", "b"}},
              {{"description", "load 12 on b"}})}}};
  const Notification fallback = published("POST", target, bare.dump());
  EXPECT_EQ(fallback.data["title"], "[FIRING:2] HighLoad");
  // The first alert has no annotations, so its labels are listed as name=value; the second uses
  // its own description.
  EXPECT_EQ(fallback.data["body"],
            "- alertname=HighLoad, host=a, severity=warning\n- load 12 on b");
  // There is no common severity here, so it comes from the one alert that has a label for it.
  EXPECT_EQ(fallback.controls, (json{{"severity", "warning"}, {"level", 4}}));

  // Grafana's webhook contact point sends the same shape as version 1, by POST or PUT.
  json grafana = bare;
  // Version 1 is accepted, while the missing-fields test has version 3 refused.
  grafana["version"] = "1";
  grafana["orgId"] = 1;
  EXPECT_EQ(published("PUT", target, grafana.dump()).data["title"], "[FIRING:2] HighLoad");
}

TEST_F(PublishFormsTest, WebhookTemplatesAreSetByTheOperatorAndMapAnyJson) {
  const std::string hook = "/" + key_ + "/webhook";
  const std::string settings = "/api/channels/" + code_ + "/webhook-template";
  // The default template reads /title, /body and /severity.
  const Notification plain =
      published("POST", hook, R"({"title": "Job failed", "body": "exit 2", "severity": "error"})");
  EXPECT_EQ(plain.data["title"], "Job failed");
  EXPECT_EQ(plain.data["body"], "exit 2");
  // The complete request is kept under payload, so "error" stays readable there although the
  // controls turn it into critical.
  EXPECT_EQ(plain.data["payload"]["severity"], "error");
  EXPECT_EQ(plain.controls, (json{{"severity", "critical"}, {"level", 5}}));

  // The values are JSON Pointers into the incoming body: "/monitor/name" reads the name inside
  // monitor.
  const json mapping{
      {"title", "/monitor/name"}, {"body", "/msg"}, {"severity", "/heartbeat/status"}};
  // Only from this machine, and never from a web page.
  EXPECT_EQ(call("POST", settings, mapping.dump()).response.status, 403);
  // Loopback alone is not enough. A page open in a browser on this machine also connects from
  // loopback, but its Origin header gives it away.
  EXPECT_EQ(operator_call("POST", settings, mapping.dump(), {{"Origin", "https://evil.example"}})
                .response.status,
            403);
  // A pointer without its leading slash, an invalid escape (JSON Pointer knows only ~0 and ~1), an
  // unknown field, a template with neither title nor body, and a value that is not an object.
  for (const json& bad : {json{{"title", "monitor/name"}}, json{{"title", "/a/~2"}},
                          json{{"colour", "/c"}}, json{{"severity", "/s"}}, json::array()}) {
    EXPECT_EQ(operator_call("POST", settings, bad.dump()).response.status, 400) << bad.dump();
  }
  // The template itself is valid, so the 404 is about the channel code, which belongs to no
  // channel.
  EXPECT_EQ(operator_call("POST", "/api/channels/" + std::string(32, 'a') + "/webhook-template",
                          mapping.dump())
                .response.status,
            404);
  const ApiOutcome set = operator_call("PUT", settings, mapping.dump());
  ASSERT_EQ(set.response.status, 200) << set.response.body;
  EXPECT_EQ(set.response.headers.size(), 1u) << "no CORS headers on operator answers";
  const json got = json::parse(operator_call("GET", settings, "").response.body);
  EXPECT_EQ(got["template"], mapping);
  EXPECT_EQ(got["default"], false);

  struct Case {
    json payload;
    json title, body;
    json controls;
  };
  // Severity may be a number or a word: 5 gives critical and "warn" gives warning, and a missing
  // one gives info at level 3. The number 42 becomes the text "42" in the body, while the payload
  // keeps it as a number.
  const Case cases[] = {
      {{{"monitor", {{"name", "API"}}}, {"msg", "down"}, {"heartbeat", {{"status", 5}}}},
       "API",
       "down",
       {{"severity", "critical"}, {"level", 5}}},
      {{{"monitor", {{"name", "API"}}}, {"msg", 42}, {"heartbeat", {{"status", "warn"}}}},
       "API",
       "42",
       {{"severity", "warning"}, {"level", 4}}},
      // A missing field is left out; the other still makes a notification.
      {{{"msg", "up again"}}, nullptr, "up again", {{"severity", "info"}, {"level", 3}}},
  };
  for (const Case& one : cases) {
    const Notification stored = published("POST", hook, one.payload.dump());
    // A missing title reads as null here, which matches the nullptr in the last row, so one
    // comparison covers both present and absent titles.
    EXPECT_EQ(stored.data.value("title", json()), one.title) << one.payload.dump();
    EXPECT_EQ(stored.data["body"], one.body);
    EXPECT_EQ(stored.data["payload"], one.payload);
    EXPECT_EQ(stored.controls, one.controls);
  }

  // Deleting the template restores the default rather than leaving the channel without one.
  ASSERT_EQ(operator_call("DELETE", settings, "").response.status, 200);
  EXPECT_EQ(json::parse(operator_call("GET", settings, "").response.body)["default"], true);
  // The deleted mapping would find nothing in this payload, so getting the title proves that the
  // default is in use again.
  EXPECT_EQ(published("POST", hook, R"({"title": "Back to default"})").data["title"],
            "Back to default");
}

}  // namespace
}  // namespace zorvi::service
