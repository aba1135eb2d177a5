// The collision rule: which paths the entries of one archive have taken, in
// listing order, so that two entries landing on one path are caught. The first
// keeps it, each later one is refused. Paths are safe_relative_name's form,
// with '/'. The rule is written once, over any index of the paths taken
// (check_claim); PathClaims is the plain index quarvel-host uses, and the
// mount's tree applies the same rule to its own.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarvel {

// What an index holds at a path.
enum class Held : unsigned char { NOTHING, FILE, FOLDER };

struct ClaimCheck {
  const char* refusal = nullptr;  // why the path cannot be had; null when it can
  bool held = false;              // a folder claimed as a folder again: nothing to add
  // The length of the deepest folder above the path that is held already, 0
  // for none: the index adds the folders from there down, then the path.
  std::size_t held_above = 0;
  bool claimed() const noexcept { return refusal == nullptr; }
};

// Checks a claim on `relative` for a file, or for a folder, against an index
// that answers held_at(path). A file collides with any earlier file or folder
// of its path; a folder only with a file (folders merge); neither may lie
// below a file. Looks at the path, then at the folders above it from the
// deepest up to the first one held, whose folders are all held too.
template <class HeldAt>
ClaimCheck check_claim(std::string_view relative, bool folder, HeldAt&& held_at) {
  ClaimCheck check;
  const Held there = held_at(relative);
  if (there == Held::FILE) {
    check.refusal = "lands on the path of an earlier entry";
    return check;
  }
  if (there == Held::FOLDER) {
    if (folder) {
      check.held = true;  // folders merge
    } else {
      check.refusal = "lands on a folder of an earlier entry";
    }
    return check;
  }
  for (std::size_t slash = relative.rfind('/'); slash != std::string_view::npos && slash != 0;
       slash = relative.rfind('/', slash - 1)) {
    const Held above = held_at(relative.substr(0, slash));
    if (above == Held::FILE) {
      check.refusal = "lands below an earlier entry that is a file";
      return check;
    }
    if (above == Held::FOLDER) {
      check.held_above = slash;
      break;
    }
  }
  return check;
}

// Calls add(folder) for each folder of `relative` below the check's held one,
// from the top down: the folders a granted claim adds before the path itself.
template <class AddFolder>
void add_missing_folders(std::string_view relative, const ClaimCheck& check, AddFolder&& add) {
  for (std::size_t slash = relative.find('/', check.held_above + 1); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    add(relative.substr(0, slash));
  }
}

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
  // above it, by check_claim's rule.
  ClaimCheck claim(std::string_view relative, bool folder);

 private:
  std::unordered_map<std::string, bool, PathHash, std::equal_to<>> folder_at_;  // path -> is a folder
};

}  // namespace quarvel
