/*
 * Answers a page request from a table of compressed files. find_in() turns the path into an
 * ordered list of candidates, and the first one in the table is decompressed into a Page that owns
 * its text.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace zorvi::assets {
namespace {

platform::Result<std::string> decompress(const EmbeddedFile& file) {
  // The buffer has exactly the recorded size, so output that is longer or shorter is reported as
  // corrupt.
  std::string body(file.size, '\0');
  std::size_t decoded_size = body.size();
  const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) {
    return std::unexpected("embedded page " + std::string(file.path) + " is corrupt");
  }
  return body;
}

}  // namespace

platform::Result<Page> find_in(std::span<const EmbeddedFile> files, std::string_view path) {
  std::string requested(path);
  if (!requested.starts_with('/')) requested.insert(0, "/");
  std::string folder = requested;
  while (folder.ends_with('/')) folder.pop_back();
  // For example, "docs/" tries "/docs/", "/docs/.html", "/docs/index.html" and then "/index.html".
  const std::array<std::string, 4> candidates{requested, requested + ".html",
                                              folder + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const auto file = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& entry) {
      return entry.path == candidate;
    });
    if (file == files.end()) continue;
    auto body = decompress(*file);
    // A corrupt entry ends the lookup; later candidates are not tried in its place.
    if (!body) return std::unexpected(body.error());
    return Page{candidate, std::string(file->mime_type), std::move(*body)};
  }
  return std::unexpected("no embedded page answers " + std::string(path));
}

}  // namespace zorvi::assets
