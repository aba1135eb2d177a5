// Which paths the entries of one archive have taken, in listing order, so that
// two entries landing on the same path are caught: the first keeps it, each
// later one is a collision. Paths are safe_relative_name's form, with '/'.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarvel::tools {

struct ClaimCheck {
  std::string refusal;  // why the path cannot be had; empty when claimed
  bool claimed() const noexcept { return refusal.empty(); }
};

// Hashes std::string and std::string_view alike, so that maps keyed by paths
// are searched with a view and no copy. Deliberately not noexcept: the
// standard library then keeps each key's hash beside it instead of hashing
// every path it passes in a bucket again.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class PathClaims {
 public:
  // Room for this many paths without growing.
  void reserve(std::size_t paths) { folder_at_.reserve(paths); }

  // Claims relative for a file, or for a folder, together with every folder
  // above it. A file collides with any earlier file or folder of that path; a
  // folder only with a file (folders merge); neither may lie below a file.
  ClaimCheck claim(std::string_view relative, bool folder);

 private:
  std::unordered_map<std::string, bool, PathHash, std::equal_to<>> folder_at_;  // path -> is a folder
};

}  // namespace quarvel::tools
