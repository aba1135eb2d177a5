// The bookkeeping of created_files.h; the identities come from the system's side.
#include "tools/host/created_files.h"

namespace quarvel::tools {

std::string CreatedFiles::refusal(const std::string& path) const {
  Identity identity;
  if (!identity_of(path, identity)) return {};
  const std::lock_guard lock(mutex_);
  return files_.count(identity) != 0 ? "lands on the path of an earlier entry" : std::string();
}

void CreatedFiles::add(const std::string& path) {
  Identity identity;
  if (!identity_of(path, identity)) return;
  const std::lock_guard lock(mutex_);
  files_.insert(identity);
}

}  // namespace quarvel::tools
