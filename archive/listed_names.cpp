#include "archive/listed_names.h"

#include "archive/host_convention.h"

namespace quarvel {

std::string_view ListedNames::at(const FileTable& table, std::size_t position) const {
  std::call_once(made_, [&] {
    std::string block;
    std::vector<std::uint32_t> ends;
    ends.reserve(table.size());
    // A table's names, and so their listed forms (never longer, but for an
    // empty name), come from one chunk of less than 2 GiB.
    for (const auto& [name, entry] : table) {
      block += host_convention::listed_form(name);
      ends.push_back(static_cast<std::uint32_t>(block.size()));
    }
    block_ = std::move(block);
    ends_ = std::move(ends);
  });
  const std::uint32_t begin = position == 0 ? 0 : ends_[position - 1];
  return std::string_view(block_).substr(begin, ends_[position] - begin);
}

}  // namespace quarvel
