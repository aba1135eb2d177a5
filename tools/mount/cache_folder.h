// Where the mount keeps decoded entries too large for memory: unnamed files in
// a private folder (the user's cache folder by default), or in memory where no
// folder can be used. Trusts the folder's file system to hold what it accepts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quarvel::mount {

// $XDG_CACHE_HOME/quarvel-mount, else ~/.cache/quarvel-mount; nothing when
// neither variable gives an absolute path.
std::optional<std::string> default_cache_folder();

class CacheFolder {
 public:
  // In memory.
  CacheFolder() = default;
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;
  ~CacheFolder();

  // Makes `path` (and the folders above it) when missing, private to the
  // user, and makes sure a file can be made in it. Why it cannot be used,
  // as the end of a sentence naming it, or nothing.
  std::optional<std::string> use(const std::string& path);

  bool in_memory() const noexcept { return fd_ < 0; }
  // The folder, for messages; "memory" when in memory.
  const std::string& where() const noexcept { return path_; }
  // Bytes free for the user in the folder's file system; nothing in memory.
  std::optional<std::uint64_t> free_bytes() const;

  // A new unnamed file of up to `size` bytes, gone when it is closed; on disk
  // its blocks are taken now, so that a full disk shows before any byte is
  // decoded. NoRoom, naming the folder and the size, when it cannot be made.
  int make_file(std::uint64_t size) const;

 private:
  int fd_ = -1;
  std::string path_ = "memory";
};

}  // namespace quarvel::mount
