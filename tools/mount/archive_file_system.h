// What the mount answers, apart from the kernel interface: attributes and reads
// of the tree's nodes, in errno terms. Files are not opened one by one (the
// kernel keeps their pages), so every read stands alone. Shared by every FUSE worker
// thread; the tree and the archive file never change, the decode cache and the
// damage flags guard themselves.
#pragma once
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive_file.h"
#include "tools/mount/cache_folder.h"
#include "tools/mount/decode_cache.h"
#include "tools/mount/mount_tree.h"

namespace quarvel::mount {

// One line for the user (stderr), without the trailing newline.
using Report = std::function<void(const std::string& line)>;

class ArchiveFileSystem {
 public:
  // `file` is the archive at `path`, held open for the mount's life: entries
  // are read from it, whatever becomes of the path meanwhile.
  // Decoded entries larger than memory holds go in files of `folder`, all of
  // them together within `cache_budget` bytes (at least SMALLEST_CACHE_SIZE).
  // `trace`, when set, is told of every decode (for -d).
  ArchiveFileSystem(const platform::ArchiveFile& file, std::string path, const MountTree& tree,
                    const CacheFolder& folder, std::uint64_t cache_budget, Report report, Report trace = {});

  ArchiveFileSystem(const ArchiveFileSystem&) = delete;
  ArchiveFileSystem& operator=(const ArchiveFileSystem&) = delete;
  ~ArchiveFileSystem();

  // Drops the kernel's cached pages of one file (by inode number). Once the
  // archive is seen to have changed, it is called for every file, on a thread
  // of its own: the kernel may wait on a page of a file whose read is being
  // answered, so a request thread must not.
  using PageDropper = std::function<void(std::uint64_t inode)>;
  void drop_pages_on_change(PageDropper dropper) { dropper_ = std::move(dropper); }

  const MountTree& tree() const noexcept { return tree_; }
  // A node's attributes: modes as the plug-in lists them, owner the mounting
  // user, times the archive file's last write.
  struct stat attributes(const Node& node) const noexcept;
  struct statvfs file_system_status() const noexcept;

  // What a read is answered with: bytes in memory, or `count` bytes of an
  // open file from the offset asked for.
  struct Answer {
    DecodedPtr holder;                 // the decoded entry, kept alive with its file
    std::span<const std::byte> bytes;  // in scratch or in holder
    int file = -1;                     // else, when not -1, the file holding them
    std::size_t count = 0;
  };

  // 0 and up to size bytes of a file from offset in `answer`; EIO when the
  // entry is damaged or the archive file has changed in place, ENOSPC when
  // the cache folder cannot hold what the read needs (named in a report),
  // ENOMEM when there is no memory.
  int read(const Node& node, std::uint64_t offset, std::size_t size, std::vector<std::byte>& scratch, Answer& answer);

  // Has the system start reading, in archive order, the regions of the
  // folder's files that are small enough to be read whole: a reader walking
  // the folder (tar, cp -r) asks for them next, each in a request of its own,
  // and on a cold archive would otherwise wait for the disk once per file.
  // Done for the first listing of each folder only; may wait on the disk's queue,
  // so it is called once the listing is answered.
  void read_ahead(const Node& folder) noexcept;
  DecodeCache::Statistics cache_statistics() { return cache_.statistics(); }
  // A node's path as the mount shows it, from the root: for messages.
  std::string shown_path(const Node& node) const;

 private:
  void traced(const Node& node) const;
  int damaged(const Node& node, const char* reason);
  int archive_changed();

  const platform::ArchiveFile& file_;
  const std::string path_;
  const MountTree& tree_;
  const Report report_;
  const uid_t uid_;
  const gid_t gid_;
  const CacheFolder& folder_;
  const std::uint64_t room_;  // the most of one entry a decode holds at once
  DecodeCache cache_;
  const Report trace_;
  std::unique_ptr<std::atomic<bool>[]> reported_;  // per node: its damage was named
  std::unique_ptr<std::atomic<bool>[]> read_ahead_;  // per folder: its files were read ahead
  int ahead_fd_ = -1;  // the archive again, for read-ahead advice: the held file, by its /proc path
  std::atomic<bool> change_reported_{false};
  PageDropper dropper_;
  std::thread dropping_;  // started once, by the first to see the change
};

}  // namespace quarvel::mount
