// The registry of unfinished files (unfinished_files.h): one lock, taken for
// a moment by each worker and for good by the signal watch at the end.
#include "tools/host/unfinished_files.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace quarvel::tools {
namespace {

std::mutex registry_lock;
std::map<std::uint64_t, std::string> registry;
std::uint64_t last_id = 0;

}  // namespace

UnfinishedFile::UnfinishedFile(std::string path, bool vacant) : path_(std::move(path)) {
  if (!vacant) return;
  const std::lock_guard lock(registry_lock);
  id_ = ++last_id;
  registry.emplace(id_, path_);
}

UnfinishedFile::~UnfinishedFile() {
  if (id_ == 0) return;
  const std::lock_guard lock(registry_lock);
  registry.erase(id_);
  if (!finished_) std::remove(path_.c_str());  // a folder only once empty
}

void remove_unfinished_files_and_hold() noexcept {
  registry_lock.lock();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) std::remove(it->second.c_str());
}

}  // namespace quarvel::tools
