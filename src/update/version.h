// Release versions: an optional "v" and three dot-separated decimal numbers,
// nothing else. The client's update controller compares by the same rule, so
// the host never offers what the page would call older or unknown.
#pragma once

#include <optional>
#include <string_view>

namespace zorvi::update {

// The sign of a − b over (major, minor, patch): 1, 0 or −1; nullopt when
// either text is not such a version (pre-release and build suffixes
// included). Surrounding white space is ignored.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// True only when `candidate` is a version strictly newer than `running`.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace zorvi::update
