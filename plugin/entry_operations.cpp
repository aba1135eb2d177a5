// Extraction and test of one entry. A stored entry is copied from file to
// file where the system can; a compressed one passes through one window, so
// that neither costs memory in proportion to its size. The file is put in
// place only after the reader has confirmed the archive unchanged.
#include "plugin/entry_operations.h"

#include "access/entry_reader.h"

namespace quarvel::plugin {
namespace {

// The entry's bytes written to the destination, which is made when the first
// of them arrive: an entry decoded whole in the window has been checked by then.
class FileSink final : public EntrySink {
 public:
  FileSink(const platform::ArchiveFile& archive, const TableEntry& entry, const std::string& destination) noexcept
      : archive_(archive), entry_(entry), destination_(destination) {}

  bool take(std::span<const std::byte> bytes) override {
    if (opened()) status_ = file_.write(bytes);
    return status_ == platform::WriteStatus::ok;
  }

  Copy copy(const platform::ArchiveFile& archive, std::uint64_t offset, std::uint64_t size) override {
    if (opened()) status_ = file_.copy(archive, offset, size);
    return status_ == platform::WriteStatus::ok ? Copy::done : Copy::failed;
  }

  // The file put in place, made now if no byte came (an empty entry).
  platform::WriteStatus finish() noexcept {
    if (opened()) status_ = file_.commit();
    return status_;
  }
  platform::WriteStatus status() const noexcept { return status_; }

 private:
  // Opens the file on first use; false when that or an earlier step failed.
  bool opened() noexcept {
    if (!opened_) {
      opened_ = true;
      status_ = file_.open(destination_, archive_, entry_.real_size);
    }
    return status_ == platform::WriteStatus::ok;
  }

  const platform::ArchiveFile& archive_;
  const TableEntry& entry_;
  const std::string& destination_;
  platform::NewFile file_;
  bool opened_ = false;
  platform::WriteStatus status_ = platform::WriteStatus::ok;
};

}  // namespace

platform::WriteStatus extract_entry(const platform::ArchiveFile& archive, const TableEntry& entry,
                                    const std::string& destination) {
  EntryReader reader(archive, entry);
  FileSink sink(archive, entry, destination);
  if (!reader.read(sink)) return sink.status();
  return sink.finish();
}

void test_entry(const platform::ArchiveFile& archive, const TableEntry& entry) {
  DiscardSink sink;
  EntryReader(archive, entry).read(sink);
}

}  // namespace quarvel::plugin
