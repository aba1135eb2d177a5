// Builds the tree in listing order, so that the first of two entries landing
// on one path is the one shown, as the host program keeps the first it writes.
#include "tools/mount/mount_tree.h"

#include <algorithm>
#include <unordered_map>

#include "archive/host_convention.h"
#include "tools/common/path_claims.h"

namespace quarvel::mount {
namespace {

class TreeBuilder {
 public:
  TreeBuilder(std::vector<Node>& nodes, std::pmr::memory_resource& names) : nodes_(nodes), names_(names) {
    nodes_.emplace_back().folder = true;
    folders_.emplace("", MountTree::ROOT);
  }

  // The folder node of a relative path, made with the folders above it if new.
  std::uint32_t folder(std::string_view relative) {
    if (const auto at = folders_.find(relative); at != folders_.end()) return at->second;
    const std::size_t slash = relative.rfind('/');
    const std::uint32_t parent = folder(slash == std::string_view::npos ? "" : relative.substr(0, slash));
    const std::uint32_t number = add(parent, base_name(relative), true);
    ++nodes_[parent].subfolders;
    folders_.emplace(relative, number);
    return number;
  }

  void file(std::string_view relative, const TableEntry& entry, std::string_view table_name) {
    const std::size_t slash = relative.rfind('/');
    const std::uint32_t parent = folder(slash == std::string_view::npos ? "" : relative.substr(0, slash));
    Node& node = nodes_[add(parent, base_name(relative), false)];
    node.entry = entry;
    node.table_name = table_name;
  }

 private:
  static std::string_view base_name(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  }

  std::uint32_t add(std::uint32_t parent, std::string_view name, bool folder) {
    const auto number = static_cast<std::uint32_t>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.name = keep(name);
    node.parent = parent;
    node.folder = folder;
    nodes_[parent].children.push_back(number);
    return number;
  }

  // A copy of name with a NUL after it, as the kernel interface wants names.
  std::string_view keep(std::string_view name) {
    auto* copy = static_cast<char*>(names_.allocate(name.size() + 1, 1));
    name.copy(copy, name.size());
    copy[name.size()] = '\0';
    return {copy, name.size()};
  }

  std::vector<Node>& nodes_;
  std::pmr::memory_resource& names_;
  std::unordered_map<std::string, std::uint32_t, tools::PathHash, std::equal_to<>> folders_;
};

}  // namespace

MountTree::MountTree(const FileTable& table, const HiddenEntry& hidden) {
  nodes_.reserve(table.size() + 1);  // folders beyond that cost one more growth at most
  TreeBuilder builder(nodes_, names_);
  tools::PathClaims claims;
  claims.reserve(table.size());
  for (const auto& [table_name, entry] : table) {
    const bool folder = host_convention::is_stored_folder(table_name);
    // The name the Linux plug-in lists.
    const std::string relative = host_convention::listed_form(table_name);
    const tools::ClaimCheck claim = claims.claim(relative, folder);
    if (!claim.claimed()) {
      hidden(table_name, claim.refusal);
      continue;
    }
    if (folder) {
      builder.folder(relative);
    } else {
      builder.file(relative, entry, table_name);
    }
  }
  for (Node& node : nodes_) {
    std::sort(node.children.begin(), node.children.end(),
              [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].name < nodes_[b].name; });
  }
}

const Node* MountTree::child(const Node& folder, std::string_view name) const noexcept {
  const auto at = std::lower_bound(folder.children.begin(), folder.children.end(), name,
                                   [&](std::uint32_t n, std::string_view key) { return nodes_[n].name < key; });
  if (at == folder.children.end() || nodes_[*at].name != name) return nullptr;
  return &nodes_[*at];
}

}  // namespace quarvel::mount
