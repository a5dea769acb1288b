/*
 * Looks up embedded pages by request path and compares what comes back with the files on disk. The
 * table is an argument of the lookup, so the tests use either the generated fixture table or small
 * hand-made ones that hold a damaged entry. A successful lookup yields path, MIME type and
 * unpacked body; a failed one yields an error text. The MIME lookup is also tested by itself, from
 * path to type.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include "assets/mime.h"
#include "harness.h"

namespace zorvi::testing {

// Generated at build time from fixtures/pages by the same tool as the program's pages.
std::span<const assets::EmbeddedFile> fixture_pages();

namespace {

// Must name the directory the fixture table was generated from, since each body is compared with
// the file there.
const std::filesystem::path kPagesDir = ZORVI_TEST_PAGES;

TEST(Assets, EveryFileRoundTripsThroughTheGeneratedTable) {
  const auto files = fixture_pages();
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.emplace_back(file.path);
    const auto page = assets::find_in(files, file.path);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->path, file.path);
    // Table paths begin with a slash, and joining an absolute path would discard kPagesDir, so the
    // slash is cut: "/docs/index.html" is read as "docs/index.html" below it.
    EXPECT_EQ(page->body, read_text(kPagesDir / file.path.substr(1))) << file.path;
  }
  // Order counts as well as content, so a new fixture page has to be added here at its place in
  // the table.
  EXPECT_EQ(paths, (std::vector<std::string>{"/about.html", "/app.js", "/docs/index.html",
                                             "/index.html", "/logo.bin"}));
  // The random bytes do not compress; the script does.
  const auto script =
      std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "/app.js"; });
  EXPECT_LT(script->brotli.size(), script->size / 2);
}

TEST(Assets, PathsFallBackToHtmlThenIndexThenTheStartPage) {
  struct Case {
    const char* requested;
    const char* answered;
    const char* mime_type;
  };
  // "/about" has no entry and gains ".html"; "/docs" has no such page either and gets its index.
  // Whatever matches nothing, including "/APP.JS" because case counts, ends at the start page with
  // that page's MIME type, not the requested one's.
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/app.js", "/app.js", "text/javascript; charset=utf-8"},
      {"/logo.bin", "/logo.bin", "application/octet-stream"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"index.html", "/index.html", "text/html; charset=utf-8"},
      {"/notification-popup", "/index.html", "text/html; charset=utf-8"},
      {"/v/0123abcd", "/index.html", "text/html; charset=utf-8"},
      {"/missing.css", "/index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
      {"/APP.JS", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const auto page = assets::find_in(fixture_pages(), c.requested);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->path, c.answered);
    EXPECT_EQ(page->mime_type, c.mime_type);
  }
}

TEST(Assets, MissingStartPageOrCorruptEntryIsAnError) {
  // An empty table has no start page to fall back to, so the lookup has to fail.
  EXPECT_FALSE(assets::find_in({}, "/index.html"));

  static constexpr unsigned char kGarbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  const assets::EmbeddedFile corrupt[] = {
      {"/index.html", "text/html; charset=utf-8", 100, kGarbage}};
  // The request is "/", yet the error names the entry it resolved to.
  const auto page = assets::find_in(corrupt, "/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "embedded page /index.html is corrupt");

  // A size that does not match the data is corruption too.
  const auto good = fixture_pages()[0];
  // Real packed data with a size one too large: unpacking works, and just the length comparison
  // can fail.
  const assets::EmbeddedFile wrong_size[] = {
      {"/index.html", good.mime_type, good.size + 1, good.brotli}};
  EXPECT_FALSE(assets::find_in(wrong_size, "/index.html"));
}

TEST(Assets, MimeTypesOfTheBuiltClient) {
  EXPECT_EQ(assets::mime_type_for("/_app/immutable/entry/app.DUUv6GMd.js"),
            "text/javascript; charset=utf-8");
  // The last dot decides and letter case does not, so "0.X.CSS" is a style sheet.
  EXPECT_EQ(assets::mime_type_for("/_app/immutable/assets/0.X.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(assets::mime_type_for("/_app/version.json"), "application/json");
  EXPECT_EQ(assets::mime_type_for("/fonts/inter.woff2"), "font/woff2");
  EXPECT_EQ(assets::mime_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvi::testing
