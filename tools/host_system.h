// What quarvel-host asks of the operating system beyond std::filesystem: the
// archive opened by the host itself (so that failures carry the system's
// reason, and a long path has a short equivalent), a private scratch folder,
// and the reason a file cannot be created. One header, a POSIX and a Windows
// implementation.
#pragma once
#include <filesystem>
#include <string>

namespace quarvel::tools {

// The archive, held open for reading while the plug-in works on it.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& path);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // Why the archive cannot be read, in the system's words; empty when it can.
  const std::string& error() const noexcept { return error_; }
  // A path naming this same file that fits a host record (at most
  // `max_length` bytes). Where the system can, one that names the file held
  // open whatever happens to the archive's path meanwhile; else the given one
  // when it fits.
  std::string path_for_plugin(std::size_t max_length) const;

 private:
  std::string path_;
  std::string error_;
  int descriptor_ = -1;
};

// A new folder only this user can enter, removed with all it holds when the
// object goes.
class PrivateFolder {
 public:
  PrivateFolder();  // std::filesystem::filesystem_error
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Why no new file can be created in `folder`, in the system's words; empty
// when one can (a probe file is created and removed again).
std::string create_failure_reason(const std::filesystem::path& folder);

}  // namespace quarvel::tools
