/*
 * Binds the general page lookup to the program's embedded table.
 */
#include "assets/assets.h"

namespace zorvi::assets {

platform::Result<Page> find(std::string_view path) {
  return find_in(embedded_files(), path);
}

}  // namespace zorvi::assets
