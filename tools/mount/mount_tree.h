// The folder tree a mounted archive shows: one node per file and per folder,
// numbered from the root, built once from the file table with the names the
// Linux plug-in lists (host_convention::listed_form) and the host program's collision
// rule.
// Never changes after it is built, so any number of threads may read it. Views
// the table's names: the table must outlive the tree.
#pragma once
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_table.h"
#include "archive/host_convention.h"

namespace quarvel::mount {

// Unix modes as the Linux plug-in reports its entries.
inline constexpr std::uint32_t FOLDER_MODE = host_convention::ATTR_FOLDER;
inline constexpr std::uint32_t FILE_MODE = host_convention::ATTR_FILE;

struct Node {
  std::string_view name;                // one path component, NUL after it; empty for the root
  std::uint32_t parent = 0;             // the root is its own parent
  bool folder = false;
  std::uint32_t subfolders = 0;         // folders only
  std::vector<std::uint32_t> children;  // folders only, in name order
  TableEntry entry;                     // files only
  std::string_view table_name;          // files only: the table's own name, for messages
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
  // The child of a folder with this name, or null.
  const Node* child(const Node& folder, std::string_view name) const noexcept;
  std::uint32_t number_of(const Node& node) const noexcept {
    return static_cast<std::uint32_t>(&node - nodes_.data());
  }

 private:
  std::pmr::monotonic_buffer_resource names_;  // every node's name, one block after another
  std::vector<Node> nodes_;
};

}  // namespace quarvel::mount
