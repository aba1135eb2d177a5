// The listed form of stored names and the reading of attributes, by this
// build's convention (host_convention.h). Trusts nothing in the names.
#include "names/host_convention.h"

#include "names/safe_name.h"

namespace quarvel::host_convention {

std::string listed_form(std::string_view stored) {
  std::string shown = safe_relative_name(stored, SEPARATOR, THIS_SYSTEM);
  if (FOLDER_MARKER && is_stored_folder(stored)) shown += SEPARATOR;
  return shown;
}

bool is_folder_attr(int attr) noexcept {
#if defined(_WIN32)
  return (attr & ATTR_FOLDER) != 0;
#else
  return (attr & 0170000) == 0040000;  // S_IFMT is S_IFDIR
#endif
}

}  // namespace quarvel::host_convention
