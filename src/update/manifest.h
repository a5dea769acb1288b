// The release manifest the makers publish, and where releases may come from.
//
//   {"version": "0.2.2", "notes": "…", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/zorvi-0.2.2-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the .minisig file>"}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::update {

// What the running target needs of one release.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// Reads the manifest for `target` ("linux-x86_64"). A manifest without that
// target, without a signature for it or with an address that
// is_release_address refuses is an error, not "no update".
platform::Result<Release> parse_manifest(std::string_view text, std::string_view target);

// Releases travel over HTTPS; plain HTTP only to this machine's loopback
// (the tests' local release host).
bool is_release_address(std::string_view url);

}  // namespace zorvi::update
