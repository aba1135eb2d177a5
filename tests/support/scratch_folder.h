// The tests' scratch folder: the tree's one private folder (a fresh folder
// with a unique name under the temporary directory, TMPDIR, readable by its
// owner only, removed with everything in it) plus a way to put files in it.
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "tools/common/private_folder.h"

namespace quarvel::test {

class ScratchFolder : public tools::PrivateFolder {
 public:
  // Writes bytes to a file of this folder, replacing what was there, and
  // returns its path; std::runtime_error when it cannot be written whole.
  std::string put(const std::string& name, std::span<const std::byte> bytes) const;
};

}  // namespace quarvel::test
