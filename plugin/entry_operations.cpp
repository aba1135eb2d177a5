// Extraction and test of one entry. A stored entry is copied from file to
// file; a compressed one passes through one window, so that neither costs
// memory in proportion to its size.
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

class Discard final : public DecodedSink {
 public:
  bool take(std::span<const std::byte>) override { return true; }
};

platform::OwnedBytes window_for(const TableEntry& entry) { return platform::OwnedBytes(window_size(entry)); }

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
  const platform::OwnedBytes window = window_for(entry);
  FileSink sink(archive, entry, destination);
  if (!read_entry(archive, entry, {window.data(), window_size(entry)}, sink)) return sink.status();
  return sink.finish();
}

void test_entry(const platform::ArchiveFile& archive, const TableEntry& entry) {
  const platform::OwnedBytes window = window_for(entry);
  Discard sink;
  read_entry(archive, entry, {window.data(), window_size(entry)}, sink);
}

}  // namespace quarvel::host
