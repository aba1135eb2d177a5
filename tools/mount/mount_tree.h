// The folder tree a mounted archive shows: one node per file and per folder,
// numbered from the root, built once from the file table with the names the
// Linux plug-in lists (host_convention::listed_form) and the host program's
// collision rule (names/path_claims.h).
// Never changes after it is built, so any number of threads may read it. Views
// the table's names and entries: the table must outlive the tree.
#pragma once
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "archive/file_table.h"
#include "names/host_convention.h"

namespace quarvel::mount {

// Unix modes as the Linux plug-in reports its entries.
inline constexpr std::uint32_t FOLDER_MODE = host_convention::ATTR_FOLDER;
inline constexpr std::uint32_t FILE_MODE = host_convention::ATTR_FILE;

struct Node {
  std::string_view name;                           // one path component, NUL after it; empty for the root
  const FileTable::value_type* stored = nullptr;   // files only: the table's name and entry
  std::uint32_t parent = 0;                        // the root is its own parent
  std::uint32_t first_child = 0;                   // folders only: where their children start in the tree's list
  std::uint32_t child_count = 0;
  std::uint32_t subfolders = 0;                    // folders only
  bool folder = false;

  const TableEntry& entry() const noexcept { return stored->second; }
  // The table's own name, for messages.
  std::string_view table_name() const noexcept { return stored->first; }
};

// Called for each entry the tree leaves out, with the reason.
using HiddenEntry = std::function<void(std::string_view table_name, std::string_view reason)>;

class MountTree {
 public:
  static constexpr std::uint32_t ROOT = 0;

  MountTree(const FileTable& table, const HiddenEntry& hidden);
  MountTree(const MountTree&) = delete;
  MountTree& operator=(const MountTree&) = delete;

  std::size_t size() const noexcept { return nodes_.size(); }
  // Null for a number that names no node.
  const Node* node(std::uint64_t number) const noexcept {
    return number < nodes_.size() ? &nodes_[number] : nullptr;
  }
  // A number the tree itself handed out: a parent or a child.
  const Node& operator[](std::uint32_t number) const noexcept { return nodes_[number]; }
  // A folder's children's numbers, in name order.
  std::span<const std::uint32_t> children(const Node& folder) const noexcept {
    return std::span(children_).subspan(folder.first_child, folder.child_count);
  }
  // The child of a folder with this name, or null.
  const Node* child(const Node& folder, std::string_view name) const noexcept;
  std::uint32_t number_of(const Node& node) const noexcept {
    return static_cast<std::uint32_t>(&node - nodes_.data());
  }

 private:
  std::pmr::monotonic_buffer_resource names_;  // every node's path, one block after another
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> children_;  // every folder's children, one folder after another
};

}  // namespace quarvel::mount
