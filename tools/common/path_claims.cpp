// The collision rule shared by the programs that put entries on paths.
#include "tools/common/path_claims.h"

#include <vector>

namespace quarvel::tools {

ClaimCheck PathClaims::claim(std::string_view relative, bool folder) {
  ClaimCheck check;
  if (const auto at = folder_at_.find(relative); at != folder_at_.end()) {
    if (folder && at->second) return check;  // the folder exists already
    check.refusal = at->second ? "lands on a folder of an earlier entry" : "lands on the path of an earlier entry";
    return check;
  }
  // Folders above it, deepest first, up to the first one already there; a
  // claimed folder's own folders are all claimed too.
  std::vector<std::string_view> missing;
  for (std::size_t slash = relative.rfind('/'); slash != std::string_view::npos && slash != 0;
       slash = relative.rfind('/', slash - 1)) {
    const std::string_view above = relative.substr(0, slash);
    if (const auto at = folder_at_.find(above); at != folder_at_.end()) {
      if (!at->second) {
        check.refusal = "lands below an earlier entry that is a file";
        return check;
      }
      break;
    }
    missing.push_back(above);
  }
  for (const std::string_view above : missing) folder_at_.emplace(above, true);
  folder_at_.emplace(relative, folder);
  return check;
}

}  // namespace quarvel::tools
