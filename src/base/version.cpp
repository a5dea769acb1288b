// The version the program answers, from the build. Kept in a file of its own
// so that one build can link the same program under another version.
#include <string_view>

namespace zorvi::config {

extern const std::string_view kVersion;
const std::string_view kVersion = ZORVI_VERSION;

}  // namespace zorvi::config
