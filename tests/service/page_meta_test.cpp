/*
 * Checks the service's helper functions directly, in this process and without a running service:
 * reading a page's title and description, deciding which addresses and links may be fetched, and
 * parsing options. Each test passes in literal input and compares the returned value. The option
 * tests also pass in the environment and the file reader as functions, so the result does not
 * depend on the machine. No test shares state with another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "link_preview.h"
#include "options.h"

namespace zorvi::service {
namespace {

// The plain title and description come before their og: counterparts in the markup, so the result
// shows preference and not position. Tag case, quote style and attribute order vary on purpose.
TEST(PageMeta, PrefersOpenGraphAndFallsBackToTitleAndDescription) {
  const auto full = extract_page_meta(R"(<html><head>
    <title>Plain title</title>
    <META PROPERTY="og:title" CONTENT="Graph title">
    <meta property='og:site_name' content='Example Site'>
    <meta name="description" content="Meta description">
    <meta property="og:description" content="Graph description">
  </head><body><title>not this</title></body></html>)");
  EXPECT_EQ(full.title, "Graph title");
  EXPECT_EQ(full.site_name, "Example Site");
  EXPECT_EQ(full.description, "Graph description");

  const auto plain = extract_page_meta(
      "<title>\n  Plain   title\t</title><meta content=\"Only meta\" name=\"description\">");
  // Runs of white space shrink to one space, and the ends are trimmed.
  EXPECT_EQ(plain.title, "Plain title");
  EXPECT_EQ(plain.site_name, "");
  EXPECT_EQ(plain.description, "Only meta");
}

TEST(PageMeta, IgnoresTitlesInScriptsAndCommentsAndDecodesEntities) {
  const auto page = extract_page_meta(
      "<script>document.write('<title>fake</title>')</script><!-- <title>old</title> -->"
      "<title>Fish &amp; Chips &#8212; &#x263A; &lt;b&gt; &bogus; &nbsp;caf\xc3\xa9</title>");
  // Named, decimal and hexadecimal references are decoded, while the unknown one stays as written.
  // The decoded nbsp merges with the space before it into a single space.
  EXPECT_EQ(page.title, "Fish & Chips \xe2\x80\x94 \xe2\x98\xba <b> &bogus; caf\xc3\xa9");
}

TEST(PageMeta, ReadsLatin1PagesAndCutsLongTextOnCharacterBoundaries) {
  // A lone 0xE9 byte is not valid UTF-8, so the page is read as Latin-1 and the one byte becomes
  // two.
  EXPECT_EQ(extract_page_meta("<title>caf\xe9</title>").title, "caf\xc3\xa9");
  const auto page = extract_page_meta("<title>" + std::string(400, 'x') +
                                      "</title><meta name=description content=\"" +
                                      std::string(1000, '\xe9') + "\">");
  EXPECT_EQ(page.title.size(), 300u);
  // 600 characters of two bytes each once read as Latin-1.
  EXPECT_EQ(page.description.size(), 1200u);
}

TEST(PageMeta, UnterminatedMarkupEndsQuietly) {
  EXPECT_EQ(extract_page_meta("<title>Half").title, "Half");
  EXPECT_EQ(extract_page_meta("<meta name=\"description\" content=\"open").description, "open");
  // An unclosed comment swallows everything after it, the title included.
  EXPECT_EQ(extract_page_meta("<!-- never closed <title>x</title>").title, "");
}

TEST(Addresses, OnlyPublicAddressesAreReachable) {
  struct Case {
    const char* address;
    bool reachable;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"127.0.0.1", false},
      {"127.8.9.10", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::a00:1", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(c.address), c.reachable) << c.address;
}

TEST(PreviewUrl, RefusesWhatIsNotAnHttpLink) {
  // No value means the link is acceptable; a refused one returns something.
  EXPECT_EQ(check_preview_url("https://example.com/a?b=c"), std::nullopt);
  EXPECT_EQ(check_preview_url("HTTP://example.com"), std::nullopt);
  for (const std::string& bad : std::vector<std::string>{
           "", "ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "not a url",
           "http://", "https://example.com/" + std::string(5000, 'a')}) {
    EXPECT_NE(check_preview_url(bad), std::nullopt) << bad;
  }
}

TEST(Options, ReadsTheCommandLineAndDefaultsTheDatabaseToTheDataFolder) {
  // Stands in for the environment with nothing but HOME set, so the default database path is
  // predictable.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return "/home/u";
    return std::nullopt;
  };
  const FileReader no_files = [](const std::filesystem::path&) { return std::nullopt; };
  auto defaults = parse_options({}, env, no_files);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->listen, (std::vector<ListenAddress>{{"127.0.0.1", 8470}}));
  EXPECT_EQ(defaults->db, "/home/u/.local/share/zorvi-service/service.db");
  EXPECT_EQ(defaults->publish_host, "localhost");
  EXPECT_EQ(defaults->retention_per_channel, 10000);

  auto xdg = parse_options(
      {},
      [](const char* name) -> std::optional<std::string> {
        // HOME is unset here, so the data folder must come from XDG_DATA_HOME alone.
        return std::string(name) == "XDG_DATA_HOME" ? std::optional<std::string>("/data")
                                                    : std::nullopt;
      },
      no_files);
  EXPECT_EQ(xdg->db, "/data/zorvi-service/service.db");

  auto set =
      parse_options({"--listen", "[::1]:0", "--db", "/tmp/x.db", "--publish-host", "pub.example",
                     "--retention-per-channel", "5", "--allow-private-previews"},
                    env, no_files);
  ASSERT_TRUE(set) << set.error();
  // The brackets separate the IPv6 address from the port and are not kept. Port 0 is valid.
  EXPECT_EQ(set->listen, (std::vector<ListenAddress>{{"::1", 0}}));
  EXPECT_EQ(set->db, "/tmp/x.db");
  EXPECT_EQ(set->publish_host, "pub.example");
  EXPECT_EQ(set->retention_per_channel, 5);
  EXPECT_TRUE(set->allow_private_previews);

  // Covers a missing port, a host name in place of an address, a port above 65535, a zero count, a
  // missing value and an unknown option.
  for (const std::vector<std::string_view>& bad :
       {std::vector<std::string_view>{"--listen", "127.0.0.1"},
        {"--listen", "example.com:80"},
        {"--listen", "127.0.0.1:70000"},
        {"--retention-per-channel", "0"},
        {"--db"},
        {"--bogus"}}) {
    EXPECT_FALSE(parse_options(bad, env, no_files)) << bad[0];
  }
}

}  // namespace
}  // namespace zorvi::service
