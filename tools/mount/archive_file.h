// The archive file a mount reads from, kept open while mounted: stored entries
// are read from it at the asked-for offset, and every read first asks whether
// the file at the archive's path is still the one that was opened.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

namespace quarvel::mount {

class ArchiveFile {
 public:
  // Opens path for reading; std::system_error with the system's reason if it
  // cannot be opened or is not a regular file.
  explicit ArchiveFile(std::string path);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  const std::string& path() const noexcept { return path_; }
  // The file's status when it was opened: size and times.
  const struct stat& status() const noexcept { return opened_; }
  // False once the path names another file, or the file's size or time changed.
  bool unchanged() const noexcept;
  // Fills out from the bytes at offset; false when they cannot all be read.
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept;

 private:
  std::string path_;
  int fd_ = -1;
  struct stat opened_ {};
};

}  // namespace quarvel::mount
