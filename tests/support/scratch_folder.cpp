// Files put into a scratch folder; trusts nothing but the file system.
#include "tests/support/scratch_folder.h"

#include "tests/support/fixture_writer.h"

namespace quarvel::test {

std::string ScratchFolder::put(const std::string& name, std::span<const std::byte> bytes) const {
  const std::filesystem::path file = path() / name;
  fixture::write_file(file, bytes);
  return file.string();
}

}  // namespace quarvel::test
