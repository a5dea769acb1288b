#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvi::update {
namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "linux-x86_64";

json manifest() {
  return {{"version", "0.2.2"},
          {"notes", "Fixes and small things"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{"windows-x86_64", {{"url", "https://example.org/zorvi.msi"}, {"signature", "c2ln"}}},
            {"linux-x86_64",
             {{"url", "https://example.org/zorvi-0.2.2-linux-x86_64.tar.gz"},
              {"signature", "c2lnbmF0dXJl"}}}}}};
}

TEST(Manifest, ReadsTheReleaseForThisTarget) {
  const auto release = parse_manifest(manifest().dump(), kTarget);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.2.2");
  EXPECT_EQ(release->notes, "Fixes and small things");
  EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://example.org/zorvi-0.2.2-linux-x86_64.tar.gz");
  EXPECT_EQ(release->signature, "c2lnbmF0dXJl");

  json bare = manifest();
  bare.erase("notes");
  bare["pub_date"] = nullptr;
  const auto without = parse_manifest(bare.dump(), kTarget);
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->notes, std::nullopt);
  EXPECT_EQ(without->pub_date, std::nullopt);
}

TEST(Manifest, WhatCannotBeInstalledIsAnError) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  auto changed = [](auto change) {
    json m = manifest();
    change(m);
    return m.dump();
  };
  auto linux_entry = [](json& m) -> json& { return m["platforms"]["linux-x86_64"]; };
  const Case cases[] = {
      {"not JSON", "{\"version\": \"0.2.2\",", "is not JSON"},
      {"not an object", "[\"0.2.2\"]", "is not a JSON object"},
      {"no version", changed([](json& m) { m.erase("version"); }), "has no \"version\""},
      {"a number for a version", changed([](json& m) { m["version"] = 2; }),
       "\"version\" that is not text"},
      {"no platforms", changed([](json& m) { m.erase("platforms"); }), "has no platforms"},
      {"no release for this target", changed([](json& m) { m["platforms"].erase("linux-x86_64"); }),
       "has no release for linux-x86_64"},
      {"no signature", changed([&](json& m) { linux_entry(m).erase("signature"); }),
       "has no \"signature\" for linux-x86_64"},
      {"an empty signature", changed([&](json& m) { linux_entry(m)["signature"] = ""; }),
       "has no \"signature\" for linux-x86_64"},
      {"no address", changed([&](json& m) { linux_entry(m).erase("url"); }),
       "has no \"url\" for linux-x86_64"},
      {"a plain HTTP address",
       changed([&](json& m) { linux_entry(m)["url"] = "http://example.org/zorvi.tar.gz"; }),
       "not HTTPS"},
  };
  for (const auto& c : cases) {
    const auto release = parse_manifest(c.text, kTarget);
    ASSERT_FALSE(release) << c.name;
    EXPECT_NE(release.error().find(c.error), std::string::npos)
        << c.name << ": " << release.error();
  }
}

TEST(Manifest, ReleasesComeOverHttpsOrFromLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://releases.example.org/linux/stable/latest.json", true},
      {"HTTPS://releases.example.org/x.tar.gz", true},
      {"http://127.0.0.1:8471/linux/stable/latest.json", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:8471/x", true},
      {"http://example.org/x", false},
      {"http://127.0.0.1.example.org/x", false},
      {"http://10.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"ftp://example.org/x", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@example.org/x", false},
      {"//example.org/x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_release_address(url), allowed) << url;
}

}  // namespace
}  // namespace zorvi::update
