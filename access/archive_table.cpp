// Reading the table from the archive file, a variant at a time: the payload is
// read anew for each, since unscrambling works in place.
#include "access/archive_table.h"

#include <memory>

#include "archive/format_error.h"
#include "archive/table_chunk.h"

namespace quarvel {
namespace {

// The chunk walk's view of an open archive file: its size as opened.
class FileBytes final : public ArchiveBytes {
 public:
  explicit FileBytes(const platform::ArchiveFile& file) noexcept : file_(file) {}
  std::uint64_t size() const noexcept override { return file_.stamp().size; }
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept override {
    return file_.read_at(offset, out);
  }

 private:
  const platform::ArchiveFile& file_;
};

}  // namespace

std::shared_ptr<const OpenedTable> shared_archive_table(const std::string& path, const platform::ArchiveFile& file) {
  return shared_table(path, file.stamp(), [&]() -> std::unique_ptr<OpenedTable> {
    for (const ScrambleVariant variant : TRIAL_ORDER) {
      try {
        auto opened = std::make_unique<OpenedTable>();
        opened->path = path;
        opened->stamp = file.stamp();
        opened->table = read_table(FileBytes(file), variant);
        return opened;
      } catch (const FormatError&) {
        // The next variant starts afresh.
      } catch (const std::bad_alloc&) {
        // A wrong variant may ask for more than there is; the next one starts afresh.
      }
    }
    return nullptr;
  });
}

}  // namespace quarvel
