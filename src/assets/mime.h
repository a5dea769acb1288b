#pragma once

#include <string_view>

namespace zorvi::assets {

// The Content-Type to serve a built client file with, from its extension.
// Scripts need a real JavaScript type or the web view refuses modules.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace zorvi::assets
