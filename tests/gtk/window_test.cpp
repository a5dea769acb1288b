// The real windows, web views, page scheme and bridge transport under a
// virtual display with a window manager (run through desktop-session).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/gtk/shell.h"

namespace zorvi::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the GTK main loop on the calling thread until `done()` holds, and gives false once `limit`
// has passed. `done` is tested before the clock, so a condition that already holds succeeds
// without a single iteration. It may itself call `run_js`, which pumps the same loop again, so one
// slow test of the condition can outlast `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is looked at even when nothing happens. The
    // sleep is taken only when no source was dispatched, which drains a busy queue at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The condition never holds, so this always runs for the whole span, and the false result is
// expected.
void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// Runs `body` as an async function in the page and gives its JSON result.
platform::Result<json> run_js(WebKitWebView* view, const std::string& body) {
  // The body becomes an async arrow function of its own, so it may use both `await` and `return`.
  // JSON.stringify gives no string for undefined, so a body without a return is reported as null.
  const std::string wrapped = "const result = await (async () => {\n" + body +
                              "\n})();\n"
                              "return JSON.stringify(result === undefined ? null : result);";
  struct Outcome {
    bool done = false;
    platform::Result<json> value = json();
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A C callback cannot capture, so the lambda gets at `outcome` through the user data
        // pointer.
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // No value means that the script threw or could not be run. The message goes into the
        // result instead of failing the test, because some callers poll until a script works and
        // one expects the failure.
        if (value == nullptr) {
          out->value = std::unexpected(error ? error->message : "no result");
          if (error) g_error_free(error);
        } else {
          // The finish call and the string conversion both hand over ownership, so the text and
          // the value are released here after parsing.
          gchar* text = jsc_value_to_string(value);
          out->value = json::parse(text);
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  // The callback is dispatched by the same main loop, so the script can only finish while this
  // pumps.
  if (!pump_until([&] { return outcome.done; })) return std::unexpected("script timed out");
  return outcome.value;
}

// For scripts that must work. A failure is recorded with the script's text, and the marker string
// returned in its place lets the test go on to a plain mismatch instead of reading an empty
// result.
json js(WebKitWebView* view, const std::string& body) {
  auto result = run_js(view, body);
  EXPECT_TRUE(result) << result.error() << "\nin:\n" << body;
  return result.value_or(json("<script failed>"));
}

const std::string kPlainPage =
    "<!doctype html><html><head><title>fixture</title></head>"
    "<body style='margin:0'><p>fixture page</p></body></html>";

// One message that reached the host. `label` is what the transport reported, kept apart from
// `message`, which is what the page wrote and may claim something else.
struct Call {
  std::string label;
  json message;
};

// Runs a real Shell over a table of pages and a small command table. The shell asks `pages_` at
// each load, so a test changes the table before `open_windows`. Each page message is appended to
// `calls_` and then answered, and tests compare that record with what the page saw.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a mutable string.
    std::string pattern = (fs::temp_directory_path() / "zorvi-window-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    pages_["/index.html"] = {"text/html", kPlainPage};
    pages_["/notification-popup"] = {"text/html", kPlainPage};
    shell_ = std::make_unique<Shell>(
        resolve_paths({.data_dir = dir_}, "app.zorvi.test"), false,
        ShellHooks{
            .pages = [this](std::string_view path) -> platform::Result<Page> {
              auto page = pages_.find(std::string(path));
              // An unknown path is an error rather than an empty page. The fetch of `/missing` in
              // the scheme test depends on this.
              if (page == pages_.end()) return std::unexpected("no page " + std::string(path));
              return page->second;
            },
            .messages =
                [this](std::string_view label, std::string_view message, Reply reply) {
                  // The call is recorded before it is answered, so a test that has seen the reply
                  // can count on finding the call in `calls_`.
                  calls_.push_back({std::string(label), json::parse(message)});
                  answer(calls_.back(), std::move(reply));
                },
            .close_rule = [](std::string_view) { return true; },
            .exit = [](int) {},
        });
  }

  void TearDown() override {
    // The shell was given `dir_` as its data folder, so it goes first and the folder is removed
    // after it.
    shell_.reset();
    fs::remove_all(dir_);
  }

  // The host side of the fixture's command table.
  void answer(const Call& call, Reply reply) {
    const std::string cmd = call.message.value("cmd", "");
    const json& args = call.message["args"];
    if (cmd == "echo") return reply(args);
    // Ids are given out in the order of the listen calls: the first listener of a test gets 7, the
    // next 8, then 9.
    if (cmd == "plugin:event|listen") return reply(next_listener_id_++);
    if (cmd == "never") return;  // the reply goes away unanswered
    if (cmd == "plugin:event|unlisten" || cmd == "plugin:opener|open_url") return reply(nullptr);
    reply(std::unexpected("Command " + cmd + " not found"));
  }

  // Builds the windows, wakes the popup and returns with both documents complete. Tests call it
  // after changing `pages_` and before touching a web view.
  void open_windows() {
    shell_->create_windows(config::kWindows);
    // The popup's page waits for the first event sent to its window, so it
    // does not compete with the main page at start.
    EXPECT_EQ(webkit_web_view_get_uri(popup().web_view()), nullptr);
    // This event is what starts the popup's load. Without it, the wait below would run out for the
    // popup, whose address would stay null.
    ASSERT_TRUE(popup().emit("zorvi-test:wake", json::object()).has_value());
    for (auto label : {config::kMainWindowLabel, config::kPopupWindowLabel}) {
      WebKitWebView* view = shell_->web_window(label)->web_view();
      // A view that has not begun to load also reports that it is not loading, so the address is
      // checked as well.
      ASSERT_TRUE(pump_until([&] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
      }));
      // Asks the document itself, through the web process. A script that fails compares unequal to
      // "complete", so the polling simply goes on.
      ASSERT_TRUE(pump_until(
          [&] { return run_js(view, "return document.readyState") == json("complete"); }));
    }
  }

  // The lookup gives null for an unknown label, so `main` and `popup` may be used only once
  // `create_windows` has run with both labels configured.
  WebWindow& main() { return *shell_->web_window(config::kMainWindowLabel); }
  WebWindow& popup() { return *shell_->web_window(config::kPopupWindowLabel); }

  // Gives copies in order of arrival, so a result held by a test is not disturbed by calls that
  // come later.
  std::vector<Call> calls_of(std::string_view cmd) const {
    std::vector<Call> found;
    for (const auto& call : calls_) {
      if (call.message.value("cmd", "") == cmd) found.push_back(call);
    }
    return found;
  }

  fs::path dir_;
  std::map<std::string, Page> pages_;
  std::vector<Call> calls_;
  // The page numbers its own handlers from 1, so starting elsewhere makes a mix-up of the two
  // numbers show in the event test.
  int next_listener_id_ = 7;
  // Declared last and so destroyed first: the hooks capture `this` and use the members above.
  std::unique_ptr<Shell> shell_;
};

TEST_F(Desktop, WindowsStartHiddenAtTheirPages) {
  open_windows();
  // Wrapping one side in std::string compares the text, where two C strings would be compared by
  // address.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(main().web_view())),
            "zorvi://localhost/index.html");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(popup().web_view())),
            "zorvi://localhost/notification-popup");
  for (WebWindow* window : {&main(), &popup()}) {
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))) << window->label();
  }
  EXPECT_EQ(gtk_window_get_title(main().gtk_window()), std::string("Zorvi"));
  EXPECT_EQ(gtk_window_get_title(popup().gtk_window()), std::string("Zorvi notification"));
  // The size is already right while the window is hidden, before any window manager has placed it.
  EXPECT_EQ(main().outer_size(), (platform::Size{800, 600}));
  EXPECT_EQ(js(main().web_view(), "return [window.__zorvi.label, Object.isFrozen(window.__zorvi)]"),
            json({"main", true}));
  EXPECT_EQ(js(popup().web_view(), "return window.__zorvi.label"), json("notification-popup"));
}

TEST_F(Desktop, CallsCarryTheirWindowsLabelAndGetExactlyTheHostsAnswer) {
  open_windows();
  // Each string would end a script element or a string literal if the host pasted it into markup
  // or code. U+2028 counts as a line break in JavaScript source, though not in JSON. An escape
  // that worked would set `window.pwned`, which is read back below.
  const json args = {
      {"script", "</script><script>window.pwned = 1</script>"},
      {"quote", "\"); window.pwned = 2; (\""},
      {"text", "한국어 ✓ \u2028 line"},
      {"nested", {{"list", {nullptr, true, 1.5}}}},
  };
  // JSON text is also a valid JavaScript expression, so the dump stands directly as the argument.
  EXPECT_EQ(
      js(main().web_view(), "return await window.__zorvi.invoke('echo', " + args.dump() + ")"),
      args);
  EXPECT_EQ(js(main().web_view(), "return window.pwned ?? null"), json(nullptr));

  // Tells the two endings of a call apart. With NAME replaced by `'Greet'`, the page runs
  // `invoke('Greet')`; the rejection comes back as true for a real Error object, followed by its
  // message.
  const std::string outcome_of =
      "try { return ['resolved', await window.__zorvi.invoke(NAME)]; }"
      " catch (e) { return [e instanceof Error, e.message]; }";
  auto run = [&](WebWindow& window, const std::string& call) {
    std::string body = outcome_of;
    body.replace(body.find("NAME"), 4, call);
    return js(window.web_view(), body);
  };
  EXPECT_EQ(run(main(), "'Greet'"), json({true, "Command Greet not found"}));
  EXPECT_EQ(run(main(), "'never'"), json({true, "The host gave no answer"}));
  // A page cannot pass for another window: the label is the transport's own.
  EXPECT_EQ(js(popup().web_view(),
               "window.__zorvi.label = 'main';"
               "return await window.webkit.messageHandlers.zorvi.postMessage("
               "  {cmd: 'echo', args: {}, label: 'main'})"),
            json::object());
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().label, "notification-popup");
  EXPECT_EQ(calls_.front().label, "main");
  // Whole messages are compared, so `invoke` must send `cmd` and `args` and no further field.
  EXPECT_EQ(calls_.front().message, json({{"cmd", "echo"}, {"args", args}}));
}

TEST_F(Desktop, EventsReachEveryListenerAsDataUntilUnlistened) {
  open_windows();
  WebKitWebView* view = main().web_view();
  // Two listeners share one event and a third hears a separate fence event. Events arrive in the
  // order they were sent, so once the fence is last in `got`, everything sent before it has been
  // delivered.
  js(view,
     "window.got = [];"
     "window.stop = await window.__zorvi.listen('zorvime:test', (e) => got.push(e));"
     "await window.__zorvi.listen('zorvime:test', (e) => got.push('second'));"
     "await window.__zorvi.listen('zorvime:fence', () => got.push('fence'));");
  const auto listens = calls_of("plugin:event|listen");
  ASSERT_EQ(listens.size(), 3u);
  // The page sends a handler number, not the function itself, which stays in the page. The host's
  // id for the same listener is 7.
  EXPECT_EQ(listens[0].message["args"], json({{"event", "zorvime:test"},
                                              {"target", {{"kind", "Window"}, {"label", "main"}}},
                                              {"handler", 1}}));

  const std::vector<json> payloads{
      "\"); window.pwned = 1; (\"",
      "</script><script>window.pwned = 2</script>",
      {{"popupId", "'; window.pwned = 3; '"}, {"n", nullptr}, {"u", "\u2028\u2029"}},
      nullptr,
      json::array({1, "two"}),
  };
  for (const auto& payload : payloads) ASSERT_TRUE(main().emit("zorvime:test", payload));
  ASSERT_TRUE(main().emit("zorvime:fence", nullptr));
  // On an empty `got`, `at(-1)` is undefined and comes back as null, so polling may begin before
  // any event has arrived.
  ASSERT_TRUE(pump_until([&] { return js(view, "return got.at(-1)") == json("fence"); }));

  // Each payload leaves two entries, first the whole event and then "second", in the order the
  // listeners were added. Five payloads and the fence make eleven entries.
  json expected = json::array();
  for (const auto& payload : payloads) {
    expected.push_back({{"event", "zorvime:test"}, {"id", 7}, {"payload", payload}});
    expected.push_back("second");
  }
  expected.push_back("fence");
  EXPECT_EQ(js(view, "return got"), expected);
  EXPECT_EQ(js(view, "return window.pwned ?? null"), json(nullptr));

  // Stopping twice must be harmless: the host hears a single unlisten, with the id it gave out for
  // the first listener. The array is emptied in place, so the remaining listener keeps filling the
  // same one.
  js(view, "got.length = 0; await window.stop(); await window.stop();");
  const auto unlistens = calls_of("plugin:event|unlisten");
  ASSERT_EQ(unlistens.size(), 1u);
  EXPECT_EQ(unlistens[0].message["args"], json({{"event", "zorvime:test"}, {"eventId", 7}}));
  ASSERT_TRUE(main().emit("zorvime:test", "late"));
  ASSERT_TRUE(main().emit("zorvime:fence", nullptr));
  ASSERT_TRUE(pump_until([&] { return js(view, "return got.at(-1)") == json("fence"); }));
  // Only the first listener was stopped, so "late" still leaves "second" but no event object.
  EXPECT_EQ(js(view, "return got"), json({"second", "fence"}));
}

TEST_F(Desktop, OnlyTheProgramsOwnPagesReachTheHost) {
  open_windows();
  WebKitWebView* view = main().web_view();
  // The base address gives the document an http origin without anything being fetched from it. The
  // page plants its own `dispatch`, so an event delivered here would set `leaked`.
  webkit_web_view_load_html(
      view, "<script>window.__zorvi = {dispatch() { window.leaked = true; }};</script>",
      "http://127.0.0.1:9/");
  // Just after the call the old document may still answer, so the protocol is what shows that the
  // new one is in place.
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view) &&
           run_js(view, "return location.protocol") == json("http:");
  }));
  const std::size_t before = calls_.size();
  // The message handler is still reachable from the foreign page. The refusal reaches it as a
  // rejected promise, and the unchanged count shows that the message hook was not run.
  EXPECT_EQ(
      js(view,
         "try { await window.webkit.messageHandlers.zorvi.postMessage({cmd: 'echo', args: {}});"
         "  return 'answered'; } catch (e) { return e.message; }"),
      json("Only the program's own pages may call the host"));
  EXPECT_EQ(calls_.size(), before);
  // Emitting succeeds even though the page may not hear it. There is nothing to wait for when an
  // event must not arrive, so a fixed span is pumped before looking.
  ASSERT_TRUE(main().emit("zorvime:test", "secret"));
  pump_for(300ms);
  EXPECT_EQ(js(view, "return window.leaked ?? false"), json(false));
}

TEST_F(Desktop, LinkClicksOpenOnlyWebAndMailLinksInTheSystemHandler) {
  open_windows();
  WebKitWebView* view = main().web_view();
  // The last two fields have defaults, so most rows give only a name, the link, the click and the
  // expected result.
  struct Case {
    const char* name;
    std::string link;   // attributes of the <a>
    std::string click;  // MouseEvent options
    bool opens;
    const char* on = "l";  // the element clicked
    bool cancelled_by_page = false;
  };
  // A row opens when the click asks for a new window, by an exact `_blank` target or by ctrl or
  // shift, and the address is http, https, mailto or tel. Alt, meta, another button or a page that
  // cancels the click prevents it. `/elsewhere` resolves against the page's own scheme, so it does
  // not count as a web link.
  const std::vector<Case> cases{
      {"blank https", "href='https://example.org/a?b=1' target='_blank'", "", true},
      {"ctrl https", "href='https://example.org/'", "ctrlKey: true", true},
      {"shift mailto", "href='mailto:me@example.org'", "shiftKey: true", true},
      {"blank tel", "href='tel:+123' target='_blank'", "", true},
      {"blank http, inner element", "href='http://example.org/' target='_blank'", "", true,
       "inner"},
      {"plain https", "href='https://example.org/'", "", false},
      {"blank ftp", "href='ftp://example.org/f' target='_blank'", "", false},
      {"blank relative to the page", "href='/elsewhere' target='_blank'", "", false},
      {"ctrl+alt", "href='https://example.org/'", "ctrlKey: true, altKey: true", false},
      {"meta blank", "href='https://example.org/' target='_blank'", "metaKey: true", false},
      {"middle button", "href='https://example.org/' target='_blank'", "button: 1", false},
      {"no address", "target='_blank'", "", false},
      {"target _BLANK", "href='https://example.org/' target='_BLANK'", "", false},
      {"cancelled by the page", "href='https://example.org/' target='_blank'", "", false, "l",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t opened_before = calls_of("plugin:opener|open_url").size();
    // The click bubbles up to the window, where `after` notes whether a handler before it
    // cancelled the click, then cancels it itself so that the view does not leave the fixture
    // page. It is removed again, since all rows run in the same document.
    const json outcome =
        js(view,
           std::string("document.body.innerHTML = `<a id=l ") + c.link +
               "><span id=inner>link</span></a>`;"
               "const link = document.getElementById('l');" +
               (c.cancelled_by_page ? "link.addEventListener('click', (e) => e.preventDefault());"
                                    : "") +
               "let seen = null;"
               "const after = (e) => { seen = e.defaultPrevented; e.preventDefault(); };"
               "window.addEventListener('click', after);"
               "document.getElementById('" +
               c.on +
               "').dispatchEvent("
               "  new MouseEvent('click', {bubbles: true, cancelable: true, composed: true, " +
               c.click +
               "}));"
               "window.removeEventListener('click', after);"
               "await window.__zorvi.invoke('echo', {});"  // the opener call is ahead of this
               "return [seen, link.href];");
    const auto opened = calls_of("plugin:opener|open_url");
    // The click ends up cancelled both when the link is handed to the system and when the page
    // cancelled it, but only the first may send an opener call.
    EXPECT_EQ(outcome[0], c.opens || c.cancelled_by_page);
    ASSERT_EQ(opened.size(), opened_before + (c.opens ? 1 : 0));
    if (c.opens) {
      // `link.href` is the address as the browser resolved it, so the host must be given that and
      // not the raw attribute.
      EXPECT_EQ(opened.back().message["args"], json({{"url", outcome[1]}}));
    }
  }
}

TEST_F(Desktop, SchemeServesTypedFilesToASecureContext) {
  pages_["/index.html"] = {"text/html",
                           "<!doctype html><script type='module' src='/app.js'></script>"};
  pages_["/app.js"] = {"text/javascript", "import { n } from '/lib.js'; window.moduleRan = n;"};
  pages_["/lib.js"] = {"text/javascript", "export const n = 42;"};
  pages_["/data.json"] = {"application/json", "{\"ok\": true}"};
  open_windows();
  WebKitWebView* view = main().web_view();
  // The value 42 appears only if `/app.js` ran and its import of `/lib.js` was resolved. Browsers
  // refuse module scripts without a JavaScript type, so this also proves the content types.
  ASSERT_TRUE(pump_until([&] { return js(view, "return window.moduleRan ?? null") == json(42); }));
  // `crypto.subtle` and `crypto.randomUUID` exist only in secure contexts, so the custom scheme
  // has to count as one.
  EXPECT_EQ(
      js(view, "return [isSecureContext, typeof crypto.subtle.digest, typeof crypto.randomUUID]"),
      json({true, "function", "function"}));
  EXPECT_EQ(js(view,
               "const r = await fetch('/data.json');"
               "return [r.status, r.headers.get('content-type'), await r.json()]"),
            json({200, "application/json", {{"ok", true}}}));
  // An error from the page hook reaches fetch as a network failure, which rejects with a
  // TypeError, and not as a response with an error status.
  EXPECT_EQ(
      js(view, "try { await fetch('/missing'); return 'fetched'; } catch (e) { return e.name; }"),
      json("TypeError"));
}

// The web processes this program started, by their pids.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Desktop, SavedFilesGoToTheDownloadFolderBesideAnyFileThereAndTheWindowHears) {
  open_windows();
  const fs::path folder = dir_ / "downloads";
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the older file is complete before
  // the first download starts.
  std::ofstream(folder / "backup.json") << "older";
  WebKitWebView* view = main().web_view();
  js(view,
     "window.ended = [];"
     "await window.__zorvi.listen('zorvime:download-finished', (e) => ended.push(e.payload));");
  // One after another, as a person saves them.
  const std::vector<std::pair<std::string, std::string>> saves{
      {"first", "backup.json"}, {"second", "backup.json"}, {"escape", "../outside.json"}};
  for (std::size_t n = 0; n < saves.size(); ++n) {
    // Dumping a string as JSON gives a quoted and escaped JavaScript literal. Each run is a
    // function of its own, so `const link` can be declared again.
    js(view,
       "const link = document.createElement('a');"
       "link.href = URL.createObjectURL(new Blob([" +
           json(saves[n].first).dump() +
           "], {type: 'application/json'}));"
           "link.download = " +
           json(saves[n].second).dump() +
           ";"
           "document.body.append(link);"
           "link.click();");
    // Waits for this download's own report before the next click, because the number added to a
    // name depends on the files already in the folder.
    ASSERT_TRUE(pump_until([&] { return js(view, "return ended.length") == json(n + 1); }))
        << js(view, "return ended").dump();
  }

  EXPECT_EQ(read_text(folder / "backup.json"), "older");
  std::map<std::string, std::string> saved;
  for (const auto& entry : fs::directory_iterator(folder)) {
    saved[entry.path().filename().string()] = read_text(entry.path());
  }
  // Neither replaced the older file, nor the one before it.
  EXPECT_EQ(saved.size(), 4u);
  // Indexing a map adds an empty entry for a missing name, so the count above has to be taken
  // first.
  EXPECT_EQ(saved["backup (1).json"], "first");
  EXPECT_EQ(saved["backup (2).json"], "second");
  // However WebKit passes the name on, the file stays in the folder.
  std::string escaped;
  for (const auto& [name, text] : saved) {
    if (text == "escape") escaped = name;
  }
  EXPECT_FALSE(escaped.empty());
  EXPECT_FALSE(fs::exists(dir_ / "outside.json"));

  // Reports are compared without regard to order. The name reported for the third file depends on
  // WebKit, so it is folded into "the other", while the name it was saved under must match the
  // file found by its content.
  std::multiset<std::string> reports;
  for (const auto& report : js(view, "return ended")) {
    ASSERT_TRUE(report["fileName"].is_string() && report["savedAs"].is_string()) << report;
    const std::string name = report["fileName"];
    reports.insert((name == "backup.json" ? name : "the other") + " -> " +
                   report["savedAs"].get<std::string>());
  }
  EXPECT_EQ(reports, (std::multiset<std::string>{"backup.json -> backup (1).json",
                                                 "backup.json -> backup (2).json",
                                                 "the other -> " + escaped}));
}

// Finds the direct children of this test program by reading `/proc`, where each process is a
// folder named by its pid.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and the read, so one without a readable line is
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may contain spaces or a `)` itself, so its end is
    // searched for from the right.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    // After the `)` come a space, a one-letter state and another space. In `52 (WebKitWebProces) S
    // 40 ...` the parent's pid, 40, therefore starts four characters past the parenthesis.
    const pid_t parent = std::stoi(line.substr(close + 4));
    // Linux keeps only 15 characters of a command name here, hence the cut-off spelling.
    if (parent == ::getpid() && comm.starts_with("WebKitWebProces")) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

TEST_F(Desktop, APageWhoseWebProcessDiesIsLoadedAgainButNotInALoop) {
  open_windows();
  // The mark lives in the document's window object, so it is gone once a fresh document has
  // replaced this one.
  for (WebWindow* window : {&main(), &popup()}) js(window->web_view(), "window.before = true");
  auto kill_web_processes = [] {
    // The number killed is returned so that the test can insist there was a process to kill; with
    // none, the checks after it would prove nothing.
    const auto pids = web_processes();
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    return pids.size();
  };
  ASSERT_GT(kill_web_processes(), 0u);
  // Each page comes back: a fresh document that reaches the host again.
  for (WebWindow* window : {&main(), &popup()}) {
    SCOPED_TRACE(window->label());
    WebKitWebView* view = window->web_view();
    // Copied, because the string belongs to the view and the view is about to load again.
    const std::string page = webkit_web_view_get_uri(view);
    // (a blank document stands in while the page loads again)
    ASSERT_TRUE(pump_until([&] {
      return run_js(view, "return [location.href, document.readyState, window.before ?? false]") ==
             json({page, "complete", false});
    }));
    EXPECT_EQ(js(view, "return await window.__zorvi.invoke('echo', {back: 1})"),
              json({{"back", 1}}));
  }
  // Ended again at once: left alone rather than reloaded over and over.
  ASSERT_GT(kill_web_processes(), 0u);
  // Gives a further reload time to happen, so that the failed script and the empty process list
  // mean the page was really left alone.
  pump_for(2s);
  EXPECT_FALSE(run_js(main().web_view(), "return 1"));
  EXPECT_TRUE(web_processes().empty());
}

TEST_F(Desktop, APageLeftForItsFirstEventGetsItsWindowWhenAskedForInTheMainPagesProcess) {
  // Counts GTK's own list of top-level windows, hidden ones included. Only the list is freed,
  // since the windows in it are not owned here.
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  const guint before = toplevels();
  shell_->create_windows(config::kWindows);
  EXPECT_EQ(toplevels(), before + 1) << "only the main window is built at start";

  // Asking for the popup by its label is what builds it, which raises the count by one. Asking
  // again must give the same window and build nothing.
  WebWindow* first = shell_->web_window(config::kPopupWindowLabel);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(toplevels(), before + 2);
  EXPECT_EQ(shell_->web_window(config::kPopupWindowLabel), first);
  EXPECT_EQ(toplevels(), before + 2);
  EXPECT_EQ(shell_->web_window("no-such-window"), nullptr);

  ASSERT_TRUE(first->emit("zorvi-test:wake", json::object()).has_value());
  for (WebWindow* window : {&main(), first}) {
    ASSERT_TRUE(pump_until([&] {
      return run_js(window->web_view(), "return document.readyState") == json("complete");
    }));
  }
  // Both pages in one web process, however late the second view came.
  EXPECT_TRUE(pump_until([] { return web_processes().size() == 1; }))
      << web_processes().size() << " web processes";
}

TEST_F(Desktop, PopupKeepsItsSizeAndPlaceAboveOtherWindows) {
  // A page far larger than the window must not grow it.
  pages_["/notification-popup"] = {
      "text/html",
      "<body style='margin:0;background:transparent'><div style='width:2000px;height:2000px'>"
      "big</div></body>"};
  open_windows();
  GtkWindow* popup_window = popup().gtk_window();
  // The main window takes the focus first, so the popup has an active window to appear above.
  ASSERT_TRUE(main().show());
  ASSERT_TRUE(main().set_focus());
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(main().gtk_window()); }));

  auto monitor = main().current_monitor();
  // The first test is for a failed lookup and the second for a lookup that found no monitor.
  ASSERT_TRUE(monitor && *monitor);
  EXPECT_EQ((*monitor)->bounds, (platform::Rect{0, 0, 1280, 800}));
  EXPECT_EQ((*monitor)->work_area, (platform::Rect{0, 0, 1280, 800}));
  const auto primary = shell_->primary_monitor();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ(**primary, **monitor);

  // With a popup of 380 by 156, this place ends at 1264 and 784, which is 16 pixels from the right
  // and bottom edges of the 1280 by 800 monitor.
  ASSERT_TRUE(popup().set_position(884, 628));
  ASSERT_TRUE(popup().move_to_current_desktop());
  ASSERT_TRUE(popup().show());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup_window)); }));
  // Leaves time after mapping for the window manager to move the window and for the large page to
  // push at its size, so the checks below see the settled state.
  pump_for(500ms);

  EXPECT_EQ(popup().outer_size(), (platform::Size{380, 156}));
  gint x = 0, y = 0;
  gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(popup_window)), &x, &y);
  EXPECT_EQ(x, 884);
  EXPECT_EQ(y, 628);
  const auto state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(popup_window)));
  EXPECT_TRUE(state & GDK_WINDOW_STATE_ABOVE);
  // Shown without the focus, it may still be given the focus by a click.
  EXPECT_TRUE(gtk_window_get_accept_focus(popup_window));

  // A hidden window still knows its monitor.
  ASSERT_TRUE(main().hide());
  pump_for(100ms);
  monitor = main().current_monitor();
  ASSERT_TRUE(monitor && *monitor);
  EXPECT_EQ((*monitor)->bounds, (platform::Rect{0, 0, 1280, 800}));
}

}  // namespace
}  // namespace zorvi::gtk

// A main of its own is needed because GTK must be ready before any fixture builds a Shell.
// `gtk_init_check` reports a missing display instead of ending the program, so the reason can be
// printed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "window_test needs a display; run it through tests/gtk/desktop-session\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
