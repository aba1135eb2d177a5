// The plain index of claimed paths: one map from path to whether it is a folder.
#include "names/path_claims.h"

namespace quarvel {

ClaimCheck PathClaims::claim(std::string_view relative, bool folder) {
  const ClaimCheck check = check_claim(relative, folder, [&](std::string_view path) {
    const auto at = folder_at_.find(path);
    if (at == folder_at_.end()) return Held::NOTHING;
    return at->second ? Held::FOLDER : Held::FILE;
  });
  if (!check.claimed() || check.held) return check;
  add_missing_folders(relative, check, [&](std::string_view above) { folder_at_.emplace(above, true); });
  folder_at_.emplace(relative, folder);
  return check;
}

}  // namespace quarvel
