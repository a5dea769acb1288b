/*
 * Runs the channel and backup commands from the command line, straight on the configured database.
 * The arguments are first sorted into command words, the command's own options and service
 * options, and the last go through the same parser as the service's. Backup then calls the store
 * itself, while a channel command is checked, written as an HTTP request and handed to the API in
 * this process, with no socket between them. The JSON answer is turned into lines for out, and
 * problems go to err.
 */
#include "operator.h"

#include <map>
#include <nlohmann/json.hpp>

#include "api.h"
#include "identity.h"
#include "store.h"

namespace zorvi::service {
namespace {

using nlohmann::json;

constexpr const char* kOperatorUsage =
    "usage: zorvi-service channel create [--title TEXT] [--icon NAME] [--accent NAME]\n"
    "       zorvi-service channel list\n"
    "       zorvi-service channel show|rotate-key|delete CODE\n"
    "       zorvi-service channel rename CODE TITLE\n"
    "       zorvi-service backup FILE\n"
    "each also takes --db PATH or --config FILE (and the service's link options)\n";

// service_options holds views into the caller's arguments, so those must outlive this object. The
// other two members own their text.
struct Parsed {
  std::vector<std::string> words;                       // after the command name
  std::map<std::string, std::string, std::less<>> own;  // --title, --icon, --accent
  std::vector<std::string_view> service_options;
};

std::string host_header(const Options& options) {
  const ListenAddress& listen = options.listen.front();
  // An IPv6 host gets brackets so that its colons stay apart from the port's: "::1" with port 8470
  // becomes "[::1]:8470".
  const std::string host =
      listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
  return host + ":" + std::to_string(listen.port);
}

void print_fields(const json& answer, std::ostream& out) {
  // The list fixes the order of the output, and fields the answer lacks are skipped, so one
  // function serves the different commands. Strings are printed bare, other values as JSON.
  for (const char* key : {"channel_code", "subscribe_code", "short_code", "title", "icon", "accent",
                          "channel_url", "publish_key", "publish_url", "subscribers"}) {
    const auto found = answer.find(key);
    if (found == answer.end()) continue;
    out << key << ": " << (found->is_string() ? found->get<std::string>() : found->dump()) << "\n";
  }
}

}  // namespace

bool is_operator_command(const std::vector<std::string_view>& args) {
  return !args.empty() && (args[0] == "channel" || args[0] == "backup");
}

int run_operator_command(const std::vector<std::string_view>& args, const Environment& environment,
                         const FileReader& read_file, std::ostream& out, std::ostream& err) {
  Parsed parsed;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--title" || arg == "--icon" || arg == "--accent") {
      if (i + 1 >= args.size()) {
        err << "zorvi-service: " << arg << " needs a value\n";
        return 2;
      }
      // The key is stored without its dashes because it becomes the field name in the JSON body of
      // the create request.
      parsed.own[std::string(arg.substr(2))] = std::string(args[++i]);
    } else if (arg.starts_with("--")) {
      parsed.service_options.push_back(arg);
      // An option written without "=" takes the next argument along as its value, which would
      // otherwise end up among the command words. The switch named here has no value, so the word
      // after it stays a command word. A new switch for the service has to be added here as well.
      if (arg.find('=') == std::string_view::npos && arg != "--allow-private-previews" &&
          i + 1 < args.size()) {
        parsed.service_options.push_back(args[++i]);
      }
    } else {
      parsed.words.emplace_back(arg);
    }
  }
  auto options = parse_options(parsed.service_options, environment, read_file);
  if (!options) {
    err << "zorvi-service: " << options.error() << "\n" << kOperatorUsage;
    return 2;
  }
  const auto usage = [&](const std::string& problem) {
    err << "zorvi-service: " << problem << "\n" << kOperatorUsage;
    return 2;
  };

  if (args[0] == "backup") {
    if (parsed.words.size() != 1 || !parsed.own.empty()) return usage("backup needs one FILE");
    auto store = Store::open(options->db.string(), options->retention_per_channel);
    if (!store) {
      err << "zorvi-service: " << store.error() << "\n";
      return 1;
    }
    if (auto done = (*store)->backup_to(parsed.words[0]); !done) {
      err << "zorvi-service: " << done.error() << "\n";
      return 1;
    }
    out << "backed up " << options->db.string() << " to " << parsed.words[0] << "\n";
    return 0;
  }

  if (parsed.words.empty()) return usage("channel needs a command");
  const std::string verb = parsed.words[0];
  // The count includes the command itself: "list" is 1, "show CODE" is 2 and "rename CODE TITLE"
  // is 3. An unknown command also gets 2 here, but it is refused before the count is compared. A
  // title of several words must therefore be quoted in the shell.
  const std::size_t arity = verb == "create" || verb == "list" ? 1 : verb == "rename" ? 3 : 2;
  if (verb != "create" && verb != "list" && verb != "show" && verb != "rename" &&
      verb != "rotate-key" && verb != "delete") {
    return usage("unknown channel command \"" + verb + "\"");
  }
  if (parsed.words.size() != arity) return usage("wrong number of arguments for " + verb);
  if (verb != "create" && !parsed.own.empty())
    return usage("--title, --icon and --accent are for create");
  std::string code;
  if (arity >= 2) {
    // The code is checked before the store is opened, so a mistyped one fails without touching the
    // database. Only the normalized form goes into the request path.
    auto normalized = normalize_channel_code(parsed.words[1]);
    if (!normalized) {
      err << "zorvi-service: invalid channel code " << parsed.words[1] << "\n";
      return 1;
    }
    code = *normalized;
  }

  auto store = Store::open(options->db.string(), options->retention_per_channel);
  if (!store) {
    err << "zorvi-service: " << store.error() << "\n";
    return 1;
  }
  ApiConfig config;
  config.publish_host = options->publish_host;
  config.port = options->listen.front().port;
  // The origin and the request's host both come from the first listen address, because there is no
  // real connection to take them from.
  config.origin = "http://" + host_header(*options);
  config.public_url = options->public_url;
  config.tls = !options->tls_cert.empty();
  Api api(**store, std::move(config));
  // The local operator's request, as the admin API would take it.
  HttpRequest request;
  request.method = "GET";
  request.target = "/api/admin/channels";
  request.content_type = "application/json";
  request.host = host_header(*options);
  // The request stands for someone at this machine, so it is marked as local and no admin token is
  // put into it.
  request.from_loopback = true;
  if (verb == "create") {
    request.method = "POST";
    json body = json::object();
    for (const auto& [key, value] : parsed.own) body[key] = value;
    // Building the body through the JSON library escapes quotes and backslashes in a title.
    request.body = body.dump();
  } else if (verb != "list") {
    // The code is appended to the list's path: "rotate-key" becomes POST
    // /api/admin/channels/CODE/rotate-key, and "show" keeps the plain GET on
    // /api/admin/channels/CODE.
    request.target += "/" + code;
    if (verb == "rename") {
      request.method = "POST";
      request.target += "/rename";
      request.body = json{{"title", parsed.words[2]}}.dump();
    } else if (verb == "rotate-key") {
      request.method = "POST";
      request.target += "/rotate-key";
    } else if (verb == "delete") {
      request.method = "DELETE";
    }
  }
  const ApiOutcome outcome = api.handle(request);
  // With exceptions turned off, a body that is not JSON gives a discarded value. That is not an
  // object, so the branch below reports it as a failure and prints the body as it came.
  const json answer = json::parse(outcome.response.body, nullptr, false);
  if (outcome.response.status >= 300 || !answer.is_object()) {
    err << "zorvi-service: "
        << (answer.is_object() ? answer.value("error", "failed") : outcome.response.body)
        << (outcome.internal_error ? " (" + *outcome.internal_error + ")" : std::string()) << "\n";
    return 1;
  }
  if (verb == "list") {
    for (const json& channel : answer["channels"]) {
      const std::string title = channel["title"];
      out << channel["subscribe_code"].get<std::string>() << "  "
          << channel["short_code"].get<std::string>() << "  "
          << (title.empty() ? "(no title)" : title) << "\n";
    }
  } else if (verb == "delete") {
    // The line is built from the code given on the command line, so it does not depend on what the
    // answer to a delete contains.
    out << "deleted channel " << format_subscribe_code(code) << "\n";
  } else {
    print_fields(answer, out);
  }
  return 0;
}

}  // namespace zorvi::service
