// Every entry's name as a host is shown it (host_convention::listed_form), in
// a table's key order, shared by every handle on that table: the first handle
// to reach an entry makes its name, the others read it, so several handles
// reading one listing map each name once.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "archive/file_table.h"

namespace quarvel {

class ListedNames {
 public:
  // The listed form of the entry at `position` in `table`'s key order; the
  // same table every time. What making a name throws passes through, and the
  // next call tries again.
  std::string_view at(const FileTable& table, std::size_t position) const;

 private:
  std::string_view kept(std::string_view name) const;  // a copy that stays where it is

  mutable std::mutex mutex_;               // taken to make names
  mutable std::atomic<std::size_t> made_{0};  // names_[0, made_) are made
  mutable std::vector<std::string_view> names_;  // sized once, before the first is made
  mutable FileTable::const_iterator next_;   // the entry of names_[made_]
  mutable std::vector<std::unique_ptr<char[]>> blocks_;  // what the names view
  mutable char* free_ = nullptr;  // the unused end of the last block
  mutable std::size_t free_size_ = 0;
};

}  // namespace quarvel
