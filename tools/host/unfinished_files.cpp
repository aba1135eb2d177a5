// The registry of unfinished files (unfinished_files.h): one lock, taken for
// a moment by each worker and for good by the signal watch at the end. It
// holds a few entries at a time (one per worker), registered for every file
// written: a small vector in registration order, and no copy of any path.
#include "tools/host/unfinished_files.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace quarvel::tools {
namespace {

std::mutex registry_lock;
std::vector<std::pair<std::uint64_t, const std::string*>> registry;  // oldest first
std::uint64_t last_id = 0;

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupt_seen.store(true); }

}  // namespace

UnfinishedFile::UnfinishedFile(std::string path, bool vacant) : path_(std::move(path)) {
  if (!vacant) return;
  const std::lock_guard lock(registry_lock);
  registry.emplace_back(last_id + 1, &path_);
  id_ = ++last_id;
}

UnfinishedFile::UnfinishedFile(const std::function<std::string()>& make) {
  const std::lock_guard lock(registry_lock);
  path_ = make();
  registry.emplace_back(last_id + 1, &path_);
  id_ = ++last_id;
}

UnfinishedFile::~UnfinishedFile() {
  if (id_ == 0) return;
  const std::lock_guard lock(registry_lock);
  registry.erase(std::find_if(registry.begin(), registry.end(), [&](const auto& item) { return item.first == id_; }));
  if (!finished_) std::remove(path_.c_str());  // a folder only once empty
}

void remove_unfinished_files_and_hold() noexcept {
  registry_lock.lock();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) std::remove(it->second->c_str());
}

InterruptWatch::InterruptWatch() : previous_(std::signal(SIGINT, on_interrupt)) { interrupt_seen.store(false); }

InterruptWatch::~InterruptWatch() { std::signal(SIGINT, previous_); }

const std::atomic<bool>& interrupt_flag() noexcept { return interrupt_seen; }

}  // namespace quarvel::tools
