// Extraction and test of one entry. A stored entry is copied from file to
// file; a compressed one is read a buffer at a time and passes through one
// window, so that neither costs memory in proportion to its size.
#include "plugin/entry_operations.h"

#include "archive/entry_bytes.h"
#include "platform/owned_bytes.h"

namespace quarvel::host {
namespace {

// The decoded bytes written to the destination, which is made when the first
// of them arrive: an entry decoded whole in the window has been checked by then.
class FileSink final : public DecodedSink {
 public:
  FileSink(const platform::ArchiveFile& archive, const TableEntry& entry, const std::string& destination) noexcept
      : archive_(archive), entry_(entry), destination_(destination) {}

  bool take(std::span<const std::byte> bytes) override {
    if (!opened_) open();
    if (status_ == platform::WriteStatus::ok) status_ = file_.write(bytes);
    return status_ == platform::WriteStatus::ok;
  }

  // The file put in place, made now if no byte came (an empty entry).
  platform::WriteStatus finish() noexcept {
    if (!opened_) open();
    if (status_ == platform::WriteStatus::ok) status_ = file_.commit();
    return status_;
  }
  platform::WriteStatus status() const noexcept { return status_; }

 private:
  void open() noexcept {
    opened_ = true;
    status_ = file_.open(destination_, archive_, entry_.real_size);
  }

  const platform::ArchiveFile& archive_;
  const TableEntry& entry_;
  const std::string& destination_;
  platform::NewFile file_;
  bool opened_ = false;
  platform::WriteStatus status_ = platform::WriteStatus::ok;
};

// The window read_entry wants, allocated once with its size.
struct Window {
  explicit Window(const TableEntry& entry) : size(window_size(entry)), bytes(size) {}
  std::span<std::byte> span() const noexcept { return {bytes.data(), size}; }
  const std::size_t size;
  const platform::OwnedBytes bytes;
};

}  // namespace

platform::WriteStatus extract_entry(const platform::ArchiveFile& archive, const TableEntry& entry,
                                    const std::string& destination) {
  if (!entry.compressed) {
    check_region(archive, entry);
    platform::NewFile file;
    platform::WriteStatus status = file.open(destination, archive, entry.real_size);
    if (status == platform::WriteStatus::ok) status = file.copy(archive, entry.offset, entry.real_size);
    if (status == platform::WriteStatus::ok) status = file.commit();
    return status;
  }
  const Window window(entry);
  FileSink sink(archive, entry, destination);
  if (!read_entry(archive, entry, window.span(), sink)) return sink.status();
  return sink.finish();
}

void test_entry(const platform::ArchiveFile& archive, const TableEntry& entry) {
  const Window window(entry);
  DiscardSink sink;
  read_entry(archive, entry, window.span(), sink);
}

}  // namespace quarvel::host
