// Builds the tree in listing order, so that the first of two entries landing
// on one path is the one shown, as the host program keeps the first it writes.
// The collision rule is names/path_claims.h's check_claim, quarvel-host's too,
// asked of the tree's own index of paths so that a path is hashed and kept once;
// one table of cases (tests/mount/collision_rules_test.cpp) holds the two to the
// same answers.
// Each path is copied once into one block; children are grouped per folder by
// counting, then sorted by name only where listing order did not already sort them.
#include "tools/mount/mount_tree.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names/host_convention.h"
#include "names/path_claims.h"

namespace quarvel::mount {
namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

// Node numbers by path, open addressing: no allocation per path, the paths
// themselves stay in the tree's block.
class PathIndex {
 public:
  explicit PathIndex(std::size_t expected) { grow(expected); }

  std::uint32_t find(std::string_view path, std::size_t hash, const std::vector<std::string_view>& paths) const {
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.number == NONE) return NONE;
      if (slot.hash == static_cast<std::uint32_t>(hash) && paths[slot.number] == path) return slot.number;
    }
  }

  // A path not there yet.
  void add(std::uint32_t number, std::size_t hash) {
    if (++used_ * 2 > slots_.size()) grow(used_);
    place({static_cast<std::uint32_t>(hash), number}, hash);
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;  // the low bits of the path's hash, to skip most comparisons
    std::uint32_t number = NONE;
  };

  void place(Slot slot, std::size_t hash) {
    std::size_t at = hash & mask_;
    while (slots_[at].number != NONE) at = (at + 1) & mask_;
    slots_[at] = slot;
  }

  // Room for twice `count` at least, so that probes stay short.
  void grow(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    mask_ = size - 1;
    for (const Slot& slot : old) {
      if (slot.number != NONE) place(slot, slot.hash);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

std::size_t hash_of(std::string_view path) noexcept { return std::hash<std::string_view>{}(path); }

class TreeBuilder {
 public:
  TreeBuilder(std::vector<Node>& nodes, std::pmr::memory_resource& names, std::size_t expected)
      : nodes_(nodes), names_(names), index_(expected) {
    nodes_.emplace_back().folder = true;
    paths_.reserve(expected);
    paths_.emplace_back();
    index_.add(MountTree::ROOT, hash_of({}));
  }

  // Puts one entry on its path, or says why it cannot have it.
  const char* add_entry(std::string_view relative, const FileTable::value_type& stored, bool folder) {
    const std::size_t hash = hash_of(relative);
    const std::size_t last_slash = relative.rfind('/');
    const bool in_folder = last_slash != std::string_view::npos && last_slash != 0;
    std::uint32_t parent = MountTree::ROOT;  // the deepest folder held above the path, once found
    const ClaimCheck check = check_claim(relative, folder, [&](std::string_view path) {
      std::uint32_t there = NONE;
      if (path.size() == relative.size()) {
        there = index_.find(path, hash, paths_);  // the path itself, whose hash is known
      } else if (path == last_folder_path_) {
        there = last_folder_;  // in key order most entries share the folder of the entry before them
      } else {
        there = index_.find(path, hash_of(path), paths_);
      }
      if (there == NONE) return Held::NOTHING;
      if (!nodes_[there].folder) return Held::FILE;
      parent = there;
      return Held::FOLDER;
    });
    if (!check.claimed()) return check.refusal;
    if (check.held) return nullptr;  // folders merge
    const std::string_view path = keep(relative);
    add_missing_folders(path, check, [&](std::string_view above) {
      parent = add(parent, above, keep(base_name(above)), true, hash_of(above));
    });
    if (in_folder) {
      last_folder_path_ = path.substr(0, last_slash);
      last_folder_ = parent;
    }
    const std::uint32_t number = add(parent, path, base_name(path), folder, hash);
    if (!folder) nodes_[number].stored = &stored;
    return nullptr;
  }

 private:
  static std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  std::uint32_t add(std::uint32_t parent, std::string_view path, std::string_view name, bool folder,
                    std::size_t hash) {
    const auto number = static_cast<std::uint32_t>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.name = name;
    node.parent = parent;
    node.folder = folder;
    if (folder) ++nodes_[parent].subfolders;
    paths_.push_back(path);
    index_.add(number, hash);
    return number;
  }

  // A copy of text with a NUL after it, as the kernel interface wants names;
  // a path's last component is then a name too.
  std::string_view keep(std::string_view text) {
    auto* copy = static_cast<char*>(names_.allocate(text.size() + 1, 1));
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    return {copy, text.size()};
  }

  std::vector<Node>& nodes_;
  std::pmr::memory_resource& names_;
  std::vector<std::string_view> paths_;  // by node number
  PathIndex index_;
  std::string_view last_folder_path_;  // the folder the last entry went in, unless the root
  std::uint32_t last_folder_ = MountTree::ROOT;
};

}  // namespace

MountTree::MountTree(const FileTable& table, const HiddenEntry& hidden) {
  // Room for the folders the paths make as well, so that the nodes are not
  // moved once all are made: a folder holds eight entries or more, mostly.
  const std::size_t expected = table.size() + table.size() / 8 + 64;
  nodes_.reserve(expected);
  {
    TreeBuilder builder(nodes_, names_, expected);
    std::string relative;
    // The table is walked in key order, its entries lie in record order: each
    // entry and then its name are fetched some steps ahead.
    constexpr std::size_t ENTRY_AHEAD = 16;
    constexpr std::size_t NAME_AHEAD = 8;
    auto entry_ahead = table.begin();
    auto name_ahead = table.begin();
    for (std::size_t i = 0; i < ENTRY_AHEAD && entry_ahead != table.end(); ++i) ++entry_ahead;
    for (std::size_t i = 0; i < NAME_AHEAD && name_ahead != table.end(); ++i) ++name_ahead;
    for (const FileTable::value_type& stored : table) {
      if (entry_ahead != table.end()) __builtin_prefetch(&*entry_ahead++);
      if (name_ahead != table.end()) __builtin_prefetch((name_ahead++)->first.data());
      const bool folder = host_convention::is_stored_folder(stored.first);
      relative = host_convention::listed_form(stored.first);  // the name the Linux plug-in lists
      if (const char* refusal = builder.add_entry(relative, stored, folder)) hidden(stored.first, refusal);
    }
  }
  // Each folder's children in one run, in the order they were made (listing
  // order, which is mostly name order already), then sorted by name.
  for (std::uint32_t number = 1; number < nodes_.size(); ++number) ++nodes_[nodes_[number].parent].child_count;
  std::uint32_t next = 0;
  for (Node& node : nodes_) {
    node.first_child = next;
    next += node.child_count;
  }
  children_.resize(next);
  std::vector<std::uint32_t> filled(nodes_.size());
  for (std::uint32_t number = 1; number < nodes_.size(); ++number) {
    const Node& parent = nodes_[nodes_[number].parent];
    children_[parent.first_child + filled[nodes_[number].parent]++] = number;
  }
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].name < nodes_[b].name; };
  for (const Node& node : nodes_) {
    const auto first = children_.begin() + node.first_child;
    const auto last = first + node.child_count;
    if (!std::is_sorted(first, last, by_name)) std::sort(first, last, by_name);
  }
}

const Node* MountTree::child(const Node& folder, std::string_view name) const noexcept {
  const std::span<const std::uint32_t> among = children(folder);
  const auto at = std::lower_bound(among.begin(), among.end(), name,
                                   [&](std::uint32_t n, std::string_view key) { return nodes_[n].name < key; });
  if (at == among.end() || nodes_[*at].name != name) return nullptr;
  return &nodes_[*at];
}

}  // namespace quarvel::mount
