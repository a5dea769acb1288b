/*
 * Builds the service's settings from the command line, an optional config file and a few
 * environment variables. Both sources become one list of name and value pairs, with the file's
 * first and the command line's after it, which are then applied in order so that later values win.
 * Checks that involve several options, and the defaults that depend on others, come after the
 * whole list has been applied. The environment and the files are reached only through the
 * functions passed in. The first problem ends parsing with a message, and nothing is printed here.
 */
#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace zorvi::service {

// This text is written by hand and not built from the table of known options, so a new option or a
// changed default has to be entered here too.
const char* const kUsage =
    "NAME\n"
    "    zorvi-service - notification service for Zorvi clients\n"
    "\n"
    "SYNOPSIS\n"
    "    zorvi-service [OPTION...]\n"
    "    zorvi-service channel create|list|show|rename|rotate-key|delete [--db PATH] ...\n"
    "    zorvi-service backup FILE [--db PATH]\n"
    "\n"
    "DESCRIPTION\n"
    "    Serves the JSON API, publishing and the WebSocket on every --listen address. It\n"
    "    prints one line per address on stdout (\"listening on HOST:PORT\") and logs to\n"
    "    stderr. SIGINT and SIGTERM stop it; SIGHUP reloads the TLS certificate and key.\n"
    "\n"
    "OPTIONS\n"
    "    --listen HOST:PORT\n"
    "        Address to serve on; repeat for several. An IP address (0.0.0.0, [::],\n"
    "        [::1]) or localhost; port 0 picks a free one. Default 127.0.0.1:8470.\n"
    "    --db PATH|URL\n"
    "        Database file, or a PostgreSQL database (postgresql://...) that several\n"
    "        services share. Default $XDG_DATA_HOME/zorvi-service/service.db.\n"
    "    --nats URL\n"
    "        NATS server (nats://HOST:PORT) joining the services of one database:\n"
    "        a publish on any of them reaches the subscribers of all. Default: none.\n"
    "    --group-commit N\n"
    "        Writes that arrive together are stored in one transaction, at most N\n"
    "        of them; each is answered only after that commit. Default 256; 1 stores\n"
    "        each alone.\n"
    "    --public-url URL\n"
    "        http(s)://host[:port] people and clients reach the service at; the base\n"
    "        of every link it hands out. Default: the Host header of each request.\n"
    "    --publish-host HOST\n"
    "        Host name written into publish URLs. Default: the public URL's host,\n"
    "        else localhost.\n"
    "    --trusted-proxy CIDR\n"
    "        A reverse proxy (address or network) whose Forwarded, X-Forwarded-For\n"
    "        and X-Forwarded-Proto headers are believed; repeat for several. Those\n"
    "        headers from any other peer are ignored.\n"
    "    --tls-cert FILE, --tls-key FILE\n"
    "        Serve HTTPS and WSS with this certificate chain and private key (PEM).\n"
    "        The key must not be readable by others. SIGHUP reloads both.\n"
    "    --admin-token-file FILE\n"
    "        File holding the admin token (sent as \"Authorization: Bearer TOKEN\")\n"
    "        for the admin API, /healthz and /metrics from other machines.\n"
    "    --retention-per-channel N\n"
    "        Notifications kept per channel. Default 10000.\n"
    "    --requests-per-second N, --request-burst N\n"
    "        HTTP requests allowed per client address. Default 100 per second, bursts\n"
    "        of 400. 0 turns the limit off. Clients on this machine are not limited.\n"
    "    --publishes-per-second N, --publish-burst N\n"
    "        Publishes allowed per publish key. Default 20 per second, bursts of 100.\n"
    "    --max-websockets-per-address N\n"
    "        Open WebSocket connections per client address. Default 200; 0 is no cap.\n"
    "    --allow-private-previews\n"
    "        Let link previews reach private and loopback addresses (tests only).\n"
    "    --config FILE\n"
    "        Read options from FILE first: one \"name = value\" per line, names as\n"
    "        above without the dashes, \"#\" starts a comment; a switch takes true or\n"
    "        false. Options on the command line win.\n"
    "    --help\n"
    "        Show this text.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when stopped by a signal, 1 when it cannot start, 2 for a wrong option.\n";

namespace {

// The value is missing only for a switch on the command line; an entry from the config file has
// one, if perhaps empty. Besides starting error messages, the empty or filled "where" tells
// parse_options which source a list entry came from.
struct Setting {
  std::string name;
  std::optional<std::string> value;
  std::string where;  // "" for the command line, "FILE:LINE: " for the config file
};

enum class Kind { flag, value, list };

// Both sources look their names up here. A new option needs an entry in this table and a branch in
// apply(), whose last branch takes any name left over for a rate. "config" is absent because
// parse_options deals with it separately.
const std::map<std::string, Kind, std::less<>>& known() {
  static const std::map<std::string, Kind, std::less<>> table = {
      {"help", Kind::flag},
      {"allow-private-previews", Kind::flag},
      {"listen", Kind::list},
      {"trusted-proxy", Kind::list},
      {"db", Kind::value},
      {"nats", Kind::value},
      {"group-commit", Kind::value},
      {"public-url", Kind::value},
      {"publish-host", Kind::value},
      {"tls-cert", Kind::value},
      {"tls-key", Kind::value},
      {"admin-token-file", Kind::value},
      {"retention-per-channel", Kind::value},
      {"requests-per-second", Kind::value},
      {"request-burst", Kind::value},
      {"publishes-per-second", Kind::value},
      {"publish-burst", Kind::value},
      {"max-websockets-per-address", Kind::value},
  };
  return table;
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  // The whole text must be one number that fits the type. For a 16-bit port "65536" is out of
  // range, "80a" stops before the end, and " 80" or "+80" does not start with a digit; all of them
  // give nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string_view trim(std::string_view text) {
  // The carriage return is included so that a config file with Windows line ends reads the same.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::expected<ListenAddress, std::string> parse_listen(std::string_view text) {
  // The last colon parts host and port, since an IPv6 host has colons of its own: "[::1]:8470"
  // splits into "[::1]" and "8470". A bare "::1" leaves the host ":", which is refused below for
  // its missing brackets.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("--listen needs HOST:PORT");
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::unexpected("--listen needs an IPv6 address in brackets ([::]:8470)");
  }
  // The name stands for the IPv4 loopback address only; listening on ::1 needs its own --listen.
  if (host == "localhost") host = "127.0.0.1";
  if (!is_ip_literal(host))
    return std::unexpected("--listen host must be an IP address or localhost");
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::unexpected("--listen port must be a number from 0 to 65535");
  return ListenAddress{host, *port};
}

// Host names and IP literals fit for a URL; nothing that could change what
// the link means.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Slashes, "@", colons and spaces are all refused. The cast matters because isalnum is undefined
  // for negative char values.
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

std::expected<double, std::string> parse_rate(const std::string& name, std::string_view text) {
  const auto value = parse_number<double>(text);
  // from_chars reads "inf" and "nan" as valid doubles, so a finite value has to be asked for
  // separately.
  if (!value || !std::isfinite(*value) || *value < 0) {
    return std::unexpected("--" + name + " must be a number, 0 or more");
  }
  return *value;
}

// Checks one setting and stores it. Single values are overwritten, which lets a later setting win,
// while listen and trusted-proxy add to their lists. Errors name the option but not the place;
// parse_options puts that in front.
std::expected<void, std::string> apply(const Setting& setting, Options& options) {
  const std::string& name = setting.name;
  const std::string text = setting.value.value_or("");
  auto needs = [&](const char* what) { return std::unexpected("--" + name + " needs " + what); };
  if (name == "help") {
    options.show_help = true;
  } else if (name == "allow-private-previews") {
    if (setting.value && text != "true" && text != "false") {
      return std::unexpected("--" + name + " takes true or false");
    }
    // A bare switch on the command line means true. The config file has to spell the value out, so
    // "allow-private-previews = false" turns it off, and an empty value was refused just above.
    options.allow_private_previews = !setting.value || text == "true";
  } else if (name == "listen") {
    auto address = parse_listen(text);
    if (!address) return std::unexpected(address.error());
    options.listen.push_back(*address);
  } else if (name == "trusted-proxy") {
    auto cidr = Cidr::parse(text);
    if (!cidr) return std::unexpected("--trusted-proxy must be an IP address or CIDR network");
    options.trusted_proxies.push_back(*cidr);
  } else if (name == "db") {
    if (text.empty()) return needs("a path");
    // A PostgreSQL URL is kept in the same path field. On POSIX systems a path keeps its text as
    // given, double slash included, as long as nobody normalizes it.
    options.db = text;
  } else if (name == "nats") {
    // The prefix is 7 characters long, so a text of just that length names no server.
    if (!text.starts_with("nats://") || text.size() == 7) return needs("a nats:// URL");
    options.nats_url = text;
  } else if (name == "group-commit") {
    const auto count = parse_number<std::size_t>(text);
    if (!count || *count < 1) return std::unexpected("--" + name + " must be a positive number");
    options.group_commit = *count;
  } else if (name == "public-url") {
    auto url = normalize_public_url(text);
    if (!url) return std::unexpected(url.error());
    options.public_url = *url;
  } else if (name == "publish-host") {
    if (!is_host_name(text) && !is_ip_literal(text)) return needs("a host name");
    options.publish_host = text;
  } else if (name == "tls-cert" || name == "tls-key" || name == "admin-token-file") {
    if (text.empty()) return needs("a file");
    (name == "tls-cert"  ? options.tls_cert
     : name == "tls-key" ? options.tls_key
                         : options.admin_token_file) = text;
  } else if (name == "retention-per-channel") {
    // The type is signed, so "-5" parses and is then refused by the range test, as 0 is.
    const auto count = parse_number<std::int64_t>(text);
    if (!count || *count < 1) return std::unexpected("--" + name + " must be a positive number");
    options.retention_per_channel = *count;
  } else if (name == "max-websockets-per-address") {
    const auto count = parse_number<std::size_t>(text);
    if (!count) return std::unexpected("--" + name + " must be a whole number, 0 or more");
    options.limits.websockets_per_address = *count;
  } else {
    // Reached by the four rate and burst options, which share one check. The selection below ends
    // with publish_burst for any other name, so a new option must get its branch before this one.
    auto rate = parse_rate(name, text);
    if (!rate) return std::unexpected(rate.error());
    (name == "requests-per-second"    ? options.limits.requests_per_second
     : name == "request-burst"        ? options.limits.request_burst
     : name == "publishes-per-second" ? options.limits.publishes_per_second
                                      : options.limits.publish_burst) = *rate;
  }
  return {};
}

std::expected<std::vector<Setting>, std::string> read_config(const std::filesystem::path& path,
                                                             const std::string& text) {
  std::vector<Setting> settings;
  std::size_t line_number = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    // The last line may lack its newline: find then gives npos, the line is all that remains, and
    // rest becomes empty to end the loop.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Counted before blank lines and comments are skipped, so the number in an error message is
    // the one an editor shows.
    ++line_number;
    const std::string where = path.string() + ":" + std::to_string(line_number) + ": ";
    line = trim(line);
    // A "#" starts a comment only as the first character of a line. Later in the line it belongs
    // to the value, so a path or password may contain it.
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" divides the line, so a value such as a database URL with parameters may
    // contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(where + "expected \"name = value\"");
    }
    const std::string name(trim(line.substr(0, eq)));
    const auto found = known().find(name);
    // "config" is not in the table either, so a config file cannot name another one.
    if (found == known().end() || name == "help") {
      return std::unexpected(where + "unknown option \"" + name + "\"");
    }
    settings.push_back(Setting{name, std::string(trim(line.substr(eq + 1))), where});
  }
  return settings;
}

}  // namespace

std::expected<std::string, std::string> normalize_public_url(std::string_view text) {
  const auto bad = [](const char* why) {
    return std::unexpected(std::string("--public-url ") + why);
  };
  std::string url(trim(text));
  std::string lowered = url;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string scheme;
  if (lowered.starts_with("https://")) {
    scheme = "https";
  } else if (lowered.starts_with("http://")) {
    scheme = "http";
  } else {
    return bad("must start with https:// or http://");
  }
  std::string authority = lowered.substr(scheme.size() + 3);
  // Only one slash is forgiven. With "//" at the end one remains, and the next test refuses it as
  // a path.
  if (authority.ends_with('/')) authority.pop_back();
  if (authority.find_first_of("/?#@") != std::string::npos) {
    return bad("must be only a scheme, a host and a port (no path, query or user)");
  }
  std::string host = authority;
  std::string port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return bad("has an unclosed [");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return bad("has text after its IPv6 address");
      port = authority.substr(close + 2);
    }
    unsigned char buffer[16];
    // The address is checked without its brackets, then gets them back, because the result is a
    // URL again.
    if (inet_pton(AF_INET6, host.c_str(), buffer) != 1) return bad("has an invalid IPv6 address");
    host = "[" + host + "]";
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    // Splits at the first colon, so "host:1:2" leaves the port text "1:2", which the number check
    // below refuses.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || (!host.starts_with('[') && !is_host_name(host))) {
    return bad("needs a host name");
  }
  // An IPv6 authority has colons even without a port, so it is the port text that decides. "[::1]"
  // passes both branches untouched, while "host:" and "[::1]:" have an empty port and end in the
  // second one.
  if (authority.find(':') != std::string::npos && !port.empty()) {
    const auto number = parse_number<std::uint16_t>(port);
    if (!number || *number == 0) return bad("port must be a number from 1 to 65535");
    const bool default_port =
        (scheme == "https" && *number == 443) || (scheme == "http" && *number == 80);
    // Writing the number anew also drops leading zeros: "08470" becomes "8470".
    port = default_port ? "" : std::to_string(*number);
  } else if (authority.ends_with(':')) {
    return bad("port must be a number from 1 to 65535");
  }
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string public_url_host(const std::string& public_url) {
  std::string authority = public_url.substr(public_url.find("://") + 3);
  if (authority.starts_with('[')) return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

// Works in three passes: split the command line into settings, put the config file's settings in
// front of them, then apply them all and fill in what is still empty. The arguments must not
// include the program name.
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args,
                                                  const Environment& environment,
                                                  const FileReader& read_file) {
  std::vector<Setting> command_line;
  std::optional<std::filesystem::path> config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h") arg = "--help";
    if (!arg.starts_with("--")) return std::unexpected("unexpected argument " + std::string(arg));
    std::string name(arg.substr(2));
    std::optional<std::string> value;
    // Both "--name=value" and "--name value" are accepted. The first "=" divides them, so
    // "--db=a=b" has the value "a=b".
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // The file is only noted here and read after the loop, so --config works the same at any
    // position. Given twice, the last one counts.
    if (name == "config") {
      if (!value) {
        if (i + 1 >= args.size()) return std::unexpected("--config needs a file");
        value = std::string(args[++i]);
      }
      config = *value;
      continue;
    }
    const auto found = known().find(name);
    if (found == known().end()) return std::unexpected("unknown option " + std::string(arg));
    if (found->second == Kind::flag) {
      if (value) return std::unexpected("--" + name + " takes no value");
    } else if (!value) {
      if (i + 1 >= args.size()) return std::unexpected("--" + name + " needs a value");
      // The next argument is taken as the value whatever it looks like, even if it starts with
      // dashes.
      value = std::string(args[++i]);
    }
    command_line.push_back(Setting{name, value, ""});
  }

  std::vector<Setting> settings;
  if (config) {
    const auto text = read_file(*config);
    if (!text) return std::unexpected("cannot read config file " + config->string());
    auto from_file = read_config(*config, *text);
    if (!from_file) return std::unexpected(from_file.error());
    settings = std::move(*from_file);
  }
  // Appending the command line last is what makes it win over the file.
  settings.insert(settings.end(), command_line.begin(), command_line.end());

  Options options;
  // The built-in address is removed first, or each given --listen would add to it. It is put back
  // further down if none was given.
  options.listen.clear();
  // A list given on the command line replaces the file's.
  std::map<std::string, std::string, std::less<>> list_source;
  for (const Setting& setting : settings) {
    if (known().at(setting.name) == Kind::list) {
      auto [it, added] = list_source.try_emplace(setting.name, setting.where);
      // Say the file lists addresses A and B and the command line C and D. A and B are added,
      // since their "where" is not empty. C is the first entry with an empty one, so it clears the
      // list and is recorded as the source. D finds the same source and is added, which leaves C
      // and D.
      if (!added && it->second != setting.where && setting.where.empty()) {
        (setting.name == "listen" ? options.listen.clear() : options.trusted_proxies.clear());
        it->second = setting.where;
      }
    }
    if (auto r = apply(setting, options); !r) return std::unexpected(setting.where + r.error());
  }
  // Help returns before the remaining checks and defaults, so it works even where no data folder
  // can be found. The options returned then are incomplete and fit only for showing the usage
  // text.
  if (options.show_help) return options;

  if (options.listen.empty()) options.listen = Options{}.listen;
  // The two tests differ exactly when one file is given and the other is not; both or neither is
  // fine.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return std::unexpected("--tls-cert and --tls-key must be given together");
  }
  // This has to wait until all settings are applied, because the default comes from the public
  // URL, which may be given after other options or in the file.
  if (options.publish_host.empty()) {
    options.publish_host =
        options.public_url.empty() ? "localhost" : public_url_host(options.public_url);
  }
  if (options.db.empty()) {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset. XDG_DATA_HOME=/data gives
    // /data/zorvi-service/service.db; otherwise HOME=/home/me gives
    // /home/me/.local/share/zorvi-service/service.db. The folder is not created here.
    if (auto data_home = environment("XDG_DATA_HOME"); data_home && !data_home->empty()) {
      base = *data_home;
    } else if (auto home = environment("HOME"); home && !home->empty()) {
      base = std::filesystem::path(*home) / ".local" / "share";
    } else {
      return std::unexpected("cannot find a data folder: set --db, XDG_DATA_HOME or HOME");
    }
    options.db = base / "zorvi-service" / "service.db";
  }
  return options;
}

}  // namespace zorvi::service
