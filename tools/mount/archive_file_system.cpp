// Stored entries are read from the archive at the asked-for offset; compressed
// ones are decoded through the shared cache on their first read and served
// from it (memory, or a file in the cache folder) while they stay there,
// unless one request asks for the whole entry.
#include "tools/mount/archive_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "access/entry_reader.h"
#include "archive/entry_region.h"
#include "archive/format_error.h"
#include "tools/common/name_text.h"
#include "tools/mount/cache_size.h"
#include "tools/mount/decoded_entry.h"

namespace quarvel::mount {
namespace {

constexpr blksize_t BLOCK_SIZE = 4096;
constexpr unsigned long LONGEST_NAME = MAX_ENTRY_LENGTH;
// Read-ahead of a folder's files: those the kernel reads whole in one or two
// requests, up to a bound per folder so that one huge folder does not fill the
// page cache; regions this close together are read as one.
constexpr std::uint32_t READ_AHEAD_ENTRY = 256u << 10;
constexpr std::uint64_t READ_AHEAD_FOLDER = std::uint64_t{64} << 20;
constexpr std::uint64_t READ_AHEAD_GAP = 64u << 10;

// An entry larger than a quarter of the cache is held a quarter at a time, so
// that readers far apart in it each keep a decode of their own.
std::uint64_t room_for(std::uint64_t budget) { return std::max(SMALLEST_CACHE_SIZE, budget / 4); }

// A decode that lets go of bytes may have done so for a reader further on; a
// read that finds its bytes gone takes another decode, this many times at most.
constexpr int MOST_DECODES_PER_READ = 4;

std::span<std::byte> scratch_of(std::vector<std::byte>& scratch, std::size_t count) {
  scratch.resize(count);
  return scratch;
}

}  // namespace

ArchiveFileSystem::ArchiveFileSystem(const platform::ArchiveFile& file, std::string path, const MountTree& tree,
                                     const CacheFolder& folder, std::uint64_t cache_budget, Report report,
                                     Report trace)
    : file_(file),
      path_(std::move(path)),
      tree_(tree),
      report_(std::move(report)),
      uid_(::getuid()),
      gid_(::getgid()),
      folder_(folder),
      room_(room_for(cache_budget)),
      cache_(cache_budget,
             [this](std::uint32_t number) -> DecodedPtr {
               if (!file_.unchanged()) throw FormatError(Fault::cannot_open_file);
               const Node& node = tree_[number];
               DecodedPtr decoded = decode_entry(file_, node.entry(), folder_, room_);
               traced(node);
               return decoded;
             }),
      trace_(std::move(trace)),
      reported_(new std::atomic<bool>[tree.size()]()),
      read_ahead_(new std::atomic<bool>[tree.size()]()) {
  const std::string held = file_.held_path();
  if (!held.empty()) ahead_fd_ = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
}

ArchiveFileSystem::~ArchiveFileSystem() {
  if (dropping_.joinable()) dropping_.join();
  if (ahead_fd_ >= 0) ::close(ahead_fd_);
}

struct stat ArchiveFileSystem::attributes(const Node& node) const noexcept {
  struct stat st {};
  const std::int64_t written = file_.stamp().modified;  // nanoseconds since the epoch
  const timespec archive_time{static_cast<time_t>(written / 1000000000), static_cast<long>(written % 1000000000)};
  st.st_ino = tree_.number_of(node) + 1;
  st.st_mode = node.folder ? FOLDER_MODE : FILE_MODE;
  st.st_nlink = node.folder ? 2 + node.subfolders : 1;
  st.st_uid = uid_;
  st.st_gid = gid_;
  st.st_size = node.folder ? 0 : static_cast<off_t>(node.entry().real_size);
  st.st_blksize = BLOCK_SIZE;
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_atim = archive_time;
  st.st_mtim = archive_time;
  st.st_ctim = archive_time;
  return st;
}

struct statvfs ArchiveFileSystem::file_system_status() const noexcept {
  struct statvfs st {};
  st.f_bsize = BLOCK_SIZE;
  st.f_frsize = BLOCK_SIZE;
  st.f_blocks = static_cast<fsblkcnt_t>((file_.stamp().size + BLOCK_SIZE - 1) / BLOCK_SIZE);
  st.f_files = tree_.size();
  st.f_namemax = LONGEST_NAME;
  st.f_flag = ST_RDONLY;
  return st;
}

int ArchiveFileSystem::read(const Node& node, std::uint64_t offset, std::size_t size, std::vector<std::byte>& scratch,
                            Answer& answer) {
  const TableEntry& entry = node.entry();
  std::span<const std::byte>& out = answer.bytes;
  out = {};
  if (!file_.unchanged()) return archive_changed();
  if (offset >= entry.real_size) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.real_size - offset));
  try {
    if (!entry.compressed) {
      // As for an extraction, a region not wholly inside the archive is damage,
      // even where the bytes asked for happen to lie inside.
      EntryReader(file_, entry).read_stored(offset, scratch_of(scratch, count));
      out = scratch;
      return 0;
    }
    if (offset == 0 && count == entry.real_size && count == window_size(entry)) {
      // The whole entry in one request: the kernel keeps the pages it gets and
      // does not ask again, so the entry is decoded straight into the reply
      // and kept nowhere else.
      InPlaceSink in_place(scratch_of(scratch, count));
      EntryReader(file_, entry).read(in_place);
      traced(node);
      out = scratch;
      return 0;
    }
    for (int decodes = 1;; ++decodes) {
      const DecodedPtr& holder = answer.holder = cache_.get(tree_.number_of(node), offset);
      if ((answer.file = holder->file_holding(offset, count)) != -1) {
        answer.count = count;
        return 0;
      }
      if (holder->read(offset, count, scratch, out)) return 0;
      // The entry was still decoding and met damage, or want of room, before these bytes.
      if (const std::exception_ptr failure = holder->failure()) std::rethrow_exception(failure);
      if (holder->first_held() <= offset) {
        const std::string where = folder_.in_memory() ? "memory" : tools::quoted_name(folder_.where());
        return damaged(node, ("its decoded bytes cannot be read back from the cache in " + where).c_str());
      }
      if (decodes == MOST_DECODES_PER_READ) return damaged(node, "other reads of it keep moving its decode on");
    }
  } catch (const FormatError& e) {
    if (e.fault() == Fault::cannot_open_file) return archive_changed();
    return damaged(node, e.what());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const NoRoom& e) {
    // A fuller cache folder may empty again: named once, tried again on the next read.
    damaged(node, e.what());
    return ENOSPC;
  }
}

void ArchiveFileSystem::read_ahead(const Node& folder) noexcept try {
  if (ahead_fd_ < 0 || read_ahead_[tree_.number_of(folder)].exchange(true)) return;
  struct Region {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Region> regions;
  std::uint64_t total = 0;
  for (const std::uint32_t number : tree_.children(folder)) {
    const Node& child = tree_[number];
    if (child.folder || child.entry().compressed_size > READ_AHEAD_ENTRY) continue;
    const TableEntry& entry = child.entry();
    regions.push_back({entry.offset, std::uint64_t{entry.offset} + entry.compressed_size});
    total += entry.compressed_size;
    if (total > READ_AHEAD_FOLDER) break;
  }
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
  // Neighbours with little between them go as one: fewer, larger reads.
  for (std::size_t at = 0; at < regions.size();) {
    Region run = regions[at];
    for (++at; at < regions.size() && regions[at].start <= run.end + READ_AHEAD_GAP; ++at) {
      run.end = std::max(run.end, regions[at].end);
    }
    ::posix_fadvise(ahead_fd_, static_cast<off_t>(run.start), static_cast<off_t>(run.end - run.start),
                    POSIX_FADV_WILLNEED);
  }
} catch (const std::bad_alloc&) {
  // Only advice: without memory for the list the files are read when asked for.
}

std::string ArchiveFileSystem::shown_path(const Node& node) const {
  std::vector<std::string_view> names;
  for (const Node* at = &node; at != &tree_[MountTree::ROOT]; at = &tree_[at->parent]) names.push_back(at->name);
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += *name;
  }
  return path;
}

void ArchiveFileSystem::traced(const Node& node) const {
  if (trace_) trace_("quarvel-mount: decoded '" + tools::printable(shown_path(node)) + "'");
}

int ArchiveFileSystem::damaged(const Node& node, const char* reason) {
  if (!reported_[tree_.number_of(node)].exchange(true)) {
    report_("quarvel-mount: cannot read '" + tools::printable(shown_path(node)) + "': " + reason);
  }
  return EIO;
}

int ArchiveFileSystem::archive_changed() {
  if (!change_reported_.exchange(true)) {
    report_("quarvel-mount: '" + tools::printable(path_) +
            "' has changed since it was mounted; its entries can no longer be read");
    // Pages read before the change would go on showing the old bytes.
    if (dropper_) {
      dropping_ = std::thread([this] {
        for (std::uint32_t number = 0; number < tree_.size(); ++number) {
          if (!tree_[number].folder) dropper_(std::uint64_t{number} + 1);
        }
      });
    }
  }
  return EIO;
}

}  // namespace quarvel::mount
