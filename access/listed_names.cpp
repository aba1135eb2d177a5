/*
 * Builds listed names lazily, in key order, under the lock. Each finished name is published by a
 * release store of made_, so a caller whose position is below made_ reads it without locking.
 * Names live in blocks that are never moved or freed before the object is.
 */
#include "access/listed_names.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "names/host_convention.h"

namespace quarvel {
namespace {

constexpr std::size_t BLOCK = std::size_t{64} << 10;

}  // namespace

std::string_view ListedNames::at(const FileTable& table, std::size_t position) const {
  if (position < made_.load(std::memory_order_acquire)) return names_[position];
  const std::lock_guard lock(mutex_);
  std::size_t made = made_.load(std::memory_order_relaxed);
  if (names_.empty()) {
    names_.resize(table.size());
    next_ = table.begin();
  }
  // made_ rises one name at a time, so a throw keeps the earlier names and the next call resumes
  // there.
  for (; made <= position; ++made, ++next_) {
    names_[made] = kept(host_convention::listed_form(next_->first));
    made_.store(made + 1, std::memory_order_release);
  }
  return names_[position];
}

std::string_view ListedNames::kept(std::string_view name) const {
  if (name.size() > free_size_) {
    const std::size_t size = std::max(BLOCK, name.size());
    blocks_.emplace_back(new char[size]);  // no need to clear what is written before it is read
    free_ = blocks_.back().get();
    free_size_ = size;
  }
  std::memcpy(free_, name.data(), name.size());
  const std::string_view copy(free_, name.size());
  free_ += name.size();
  free_size_ -= name.size();
  return copy;
}

}  // namespace quarvel
