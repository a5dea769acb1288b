// The client's pages, embedded in the program Brotli-compressed.
//
// The build runs embed_pages over the built client and generates the table
// (see CMakeLists: zorvi_embed_pages). Lookups decompress on request.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::assets {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/_app/…"
  std::string_view mime_type;
  std::size_t size;  // decompressed
  std::span<const unsigned char> brotli;
};

struct Page {
  std::string path;  // the table entry that answered
  std::string mime_type;
  std::string body;
};

// The client's pages as built into this program; defined by the generated
// table in the zorvi_pages library.
std::span<const EmbeddedFile> embedded_files();

// A request path is answered by the file at the path, else the path + ".html",
// else the path + "/index.html", else "/index.html" — which is how client
// routes without a file of their own (the popup's "/notification-popup")
// reach the client's router. Fails only when nothing answers or an entry
// does not decompress.
platform::Result<Page> find_in(std::span<const EmbeddedFile> files, std::string_view path);

// find_in over embedded_files(); what the page scheme handler calls.
// Linked from zorvi_pages, with the table.
platform::Result<Page> find(std::string_view path);

}  // namespace zorvi::assets
