// The archive file on POSIX. Regions are read with pread rather than mapped:
// every fresh mapped page costs a fault, which on this kind of machine is
// dearer than copying the bytes, and a read cannot raise SIGBUS when the file
// shrinks under it (a short read is an error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/archive_file.h"
#include "platform/descriptor.h"

namespace quarvel::platform {
namespace {

constexpr int NOT_REGULAR = -1;  // ArchiveFile::error_ for a FIFO, device or socket

// Opens path for reading if it is a regular file, and only then; `opened` is
// then what fstat says of it. The path is looked at first, so a device named
// there is never opened at all; anything swapped in since is opened without
// waiting for a writer or taking a terminal (O_NONBLOCK, O_NOCTTY) and closed
// unread. On failure `error` says why.
int open_regular_file(const std::string& path, struct stat& opened, int& error) noexcept {
  if (::stat(path.c_str(), &opened) == 0 && !S_ISREG(opened.st_mode)) {
    error = S_ISDIR(opened.st_mode) ? EISDIR : NOT_REGULAR;
    return -1;
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
    error = errno;
    return -1;
  }
  if (!S_ISREG(opened.st_mode)) {
    error = S_ISDIR(opened.st_mode) ? EISDIR : NOT_REGULAR;
    return -1;
  }
  return file.release();  // O_NONBLOCK means nothing to a regular file's reads
}

int descriptor(std::intptr_t handle) noexcept { return static_cast<int>(handle); }

// "/proc/self/fd/N": what held_path() hands out.
bool names_a_descriptor(std::string_view path) noexcept {
  constexpr std::string_view PREFIX = "/proc/self/fd/";
  if (!path.starts_with(PREFIX) || path.size() == PREFIX.size()) return false;
  return path.substr(PREFIX.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

ArchiveFile::~ArchiveFile() { close(); }

void ArchiveFile::close() noexcept {
  if (handle_ >= 0) ::close(descriptor(std::exchange(handle_, -1)));
}

bool ArchiveFile::open(const std::string& path) noexcept {
  close();
  struct stat info {};
  const int fd = open_regular_file(path, info, error_);
  if (fd < 0) return false;
  handle_ = fd;
  stamp_ = stamp_of(info);
  error_ = 0;
  return true;
}

std::string ArchiveFile::reason() const {
  return error_ == NOT_REGULAR ? "not a regular file" : std::generic_category().message(error_);
}

bool ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept {
  return handle_ >= 0 && read_all(descriptor(handle_), out.data(), out.size(), offset);
}

bool ArchiveFile::unchanged() const noexcept {
  struct stat now {};
  return handle_ >= 0 && ::fstat(descriptor(handle_), &now) == 0 && stamp_of(now) == stamp_;
}

bool ArchiveFile::still_at(const std::string& path) const noexcept {
  // A name of one of this process's descriptors cannot be redirected while
  // its holder keeps it open, which a host handing it over must: the held
  // file itself tells of a rewrite, without a walk through /proc per entry.
  if (names_a_descriptor(path)) return unchanged();
  // The same identity makes the path's size and time those of this very
  // file, so a rewrite in place shows as well as a replacement.
  struct stat now {};
  return handle_ >= 0 && ::stat(path.c_str(), &now) == 0 && stamp_of(now) == stamp_;
}

std::string ArchiveFile::held_path() const {
  if (handle_ < 0) return {};
  const std::string held = "/proc/self/fd/" + std::to_string(handle_);
  struct stat through {};
  return ::stat(held.c_str(), &through) == 0 && stamp_of(through).identity == stamp_.identity ? held : std::string();
}

bool archive_may_stay_open() noexcept { return true; }

std::uint32_t allocation_granularity() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint32_t>(page) : 4096u;
}

}  // namespace quarvel::platform
