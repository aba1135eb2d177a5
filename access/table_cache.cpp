// The process-wide table cache: weak references by archive version, so the
// cache itself never keeps a table alive, and a slot that goes with its table.
#include "access/table_cache.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>

namespace quarvel {
namespace {

struct Version {
  std::string path;
  platform::FileStamp stamp;

  auto operator<=>(const Version&) const = default;
};

struct Slot {
  std::weak_ptr<const OpenedTable> table;
  bool decoding = false;  // by a caller that has not returned yet
};

class TableCache {
 public:
  std::shared_ptr<const OpenedTable> get(Version version,
                                         const std::function<std::unique_ptr<OpenedTable>()>& decode) {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        const auto found = slots_.find(version);
        if (found == slots_.end()) break;
        if (auto table = found->second.table.lock()) return table;
        if (!found->second.decoding) break;
        decoded_.wait(lock);
      }
      slots_[version].decoding = true;
    }
    // No lock is held while decoding, nor when a table is dropped: the last
    // reference going takes the lock (forget).
    std::shared_ptr<const OpenedTable> table;
    try {
      if (std::unique_ptr<OpenedTable> decoded = decode()) {
        table = std::shared_ptr<const OpenedTable>(decoded.release(), [this](const OpenedTable* gone) {
          forget(*gone);
          delete gone;
        });
      }
    } catch (...) {
      settle(version, nullptr);
      throw;
    }
    settle(version, table);
    return table;
  }

 private:
  // Ends the decode of version, with its result.
  void settle(const Version& version, const std::shared_ptr<const OpenedTable>& table) {
    const std::lock_guard lock(mutex_);
    const auto slot = slots_.find(version);
    if (table) {
      slot->second = {table, false};
    } else {
      slots_.erase(slot);
    }
    decoded_.notify_all();
  }

  // Drops the slot of a table no handle uses any more, unless a new decode
  // of the same version has taken it meanwhile.
  void forget(const OpenedTable& gone) {
    const std::lock_guard lock(mutex_);
    const auto slot = slots_.find(Version{gone.path, gone.stamp});
    if (slot != slots_.end() && !slot->second.decoding && slot->second.table.expired()) slots_.erase(slot);
  }

  std::mutex mutex_;
  std::condition_variable decoded_;
  std::map<Version, Slot> slots_;
};

// Never destroyed, since a handle may be closed after static destruction
// began, and not on the heap, whose use by each open is measured.
TableCache& cache() {
  alignas(TableCache) static unsigned char storage[sizeof(TableCache)];
  static TableCache* const instance = new (storage) TableCache;
  return *instance;
}

}  // namespace

std::shared_ptr<const OpenedTable> shared_table(const std::string& path, const platform::FileStamp& stamp,
                                                const std::function<std::unique_ptr<OpenedTable>()>& decode) {
  return cache().get(Version{path, stamp}, decode);
}

}  // namespace quarvel
