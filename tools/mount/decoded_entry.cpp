// The temporary file is made with O_TMPFILE, so it has no name from the start
// and goes when its descriptor is closed, whatever ends the program; where the
// folder cannot hold one, a memfd does the same job in memory.
#include "tools/mount/decoded_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/entry_bytes.h"
#include "archive/entry_view.h"

namespace quarvel::mount {
namespace {

class InMemory final : public Decoded {
 public:
  explicit InMemory(EntryView view) noexcept : view_(std::move(view)) {}
  std::uint64_t size() const noexcept override { return view_.real_size(); }
  bool read(std::uint64_t offset, std::size_t count, std::vector<std::byte>&,
            std::span<const std::byte>& out) const override {
    out = view_.bytes().subspan(static_cast<std::size_t>(offset), count);
    return true;
  }

 private:
  EntryView view_;
};

class InFile final : public Decoded {
 public:
  InFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile() override { ::close(fd_); }

  int fd() const noexcept { return fd_; }
  std::uint64_t size() const noexcept override { return size_; }
  bool read(std::uint64_t offset, std::size_t count, std::vector<std::byte>& scratch,
            std::span<const std::byte>& out) const override {
    scratch.resize(count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, scratch.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    out = {scratch.data(), count};
    return true;
  }

 private:
  const int fd_;
  const std::uint64_t size_;
};

class FileSink final : public DecodedSink {
 public:
  explicit FileSink(int fd) noexcept : fd_(fd) {}
  int error = 0;

  bool take(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        return false;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  const int fd_;
};

int temporary_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int fallback = ::memfd_create("quarvel-mount", MFD_CLOEXEC);
  if (fallback < 0) throw NoRoom(std::string("cannot make a temporary file: ") + std::strerror(errno));
  return fallback;
}

}  // namespace

DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry) {
  if (entry.real_size <= IN_MEMORY_LIMIT) return std::make_shared<InMemory>(make_entry_view(file, entry));
  const auto kept = std::make_shared<InFile>(temporary_file(), entry.real_size);
  std::vector<std::byte> window(window_size(entry));
  FileSink sink(kept->fd());
  if (!read_entry(file, entry, window, sink)) {
    throw NoRoom(std::string("cannot write a temporary file: ") + std::strerror(sink.error));
  }
  return kept;
}

}  // namespace quarvel::mount
