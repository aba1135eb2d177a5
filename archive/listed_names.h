// Every entry's name as a host is shown it (host_convention::listed_form), in
// a table's key order, made on first use and then shared by every handle on
// that table: when several handles read one listing, each name is mapped once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_table.h"

namespace quarvel {

class ListedNames {
 public:
  // The listed form of the entry at `position` in `table`'s key order; the
  // same table every time. What making them throws passes through, and the
  // next call tries again.
  std::string_view at(const FileTable& table, std::size_t position) const;

 private:
  mutable std::once_flag made_;
  mutable std::string block_;                // the names, one after another
  mutable std::vector<std::uint32_t> ends_;  // where each ends in block_
};

}  // namespace quarvel
