// The decoding thread hands each window it fills to a writing thread of its
// own, which writes the file in order and publishes how far it has got;
// readers wait on that, never on the whole entry. An entry larger than its
// room is written round a file of that size, each byte at its offset modulo
// the room: the writer first moves the start of what is held past the bytes
// it is about to overwrite, under a lock that readers hold while they copy
// bytes out, so that a reader never copies bytes that are being overwritten.
#include "tools/mount/decoded_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "access/entry_reader.h"
#include "access/entry_view.h"
#include "tools/mount/cache_size.h"

namespace quarvel::mount {
namespace {

// Each of the two windows a large entry is decoded through: one is written
// out while the other fills.
constexpr std::size_t WINDOW = std::size_t{2} << 20;
static_assert(WINDOW >= LZO1X_MIN_WINDOW);

// An entry larger than its room is decoded this far past the furthest byte
// a reader has asked for, so that a reader going on through it seldom waits.
constexpr std::uint64_t AHEAD = WINDOW;

// The largest read the kernel sends (256 pages). The writer can be AHEAD and
// one window past the end of the last read, and that read must still be held
// whole: so the least room.
constexpr std::uint64_t LARGEST_READ = std::uint64_t{1} << 20;
static_assert(SMALLEST_CACHE_SIZE >= LARGEST_READ + AHEAD + WINDOW);

// The file is written this much at a time: the kernel gives a write
// into new pages of a file folios as large as the write, and on a machine
// short of free large blocks a 4 MiB write cost several times what the same
// bytes cost in 128 KiB pieces, which also tell readers sooner.
constexpr std::size_t WRITE_PIECE = std::size_t{128} << 10;

class InMemory final : public Decoded {
 public:
  explicit InMemory(EntryView view) noexcept : view_(std::move(view)) {}
  std::uint64_t cost() const noexcept override { return view_.real_size(); }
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
  InFile(const platform::ArchiveFile& file, const TableEntry& entry, const CacheFolder& folder, std::uint64_t room)
      : size_(entry.real_size),
        room_(std::min<std::uint64_t>(entry.real_size, std::max(room, SMALLEST_CACHE_SIZE))),
        in_part_(size_ > room_),
        folder_(folder.where()),
        fd_(folder.make_file(room_)) {
    try {
      worker_ = std::thread([this, &file, entry] { decode(file, entry); });
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  // A decode still running is stopped at its next window: nobody can read it.
  ~InFile() override {
    {
      const std::lock_guard lock(mutex_);
      stop_.store(true, std::memory_order_relaxed);
    }
    wanted_more_.notify_all();
    worker_.join();
    ::close(fd_);
  }

  std::uint64_t cost() const noexcept override { return room_; }
  std::uint64_t first_held() const noexcept override { return first_held_.load(std::memory_order_acquire); }

  std::exception_ptr failure() const override {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  // Only a file held whole: a part held round the file moves under its readers.
  int file_holding(std::uint64_t offset, std::size_t count) const override {
    if (in_part_) return -1;
    return wait_for(offset + count) ? fd_ : -1;
  }

  bool read(std::uint64_t offset, std::size_t count, std::vector<std::byte>& scratch,
            std::span<const std::byte>& out) const override {
    if (offset < first_held()) return false;
    if (in_part_) ask_for(offset + count);
    if (!wait_for(offset + count)) return false;
    scratch.resize(count);
    const std::shared_lock held(ring_);
    if (offset < first_held()) return false;
    std::size_t done = 0;
    while (done < count) {
      const std::uint64_t at = (offset + done) % room_;
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, room_ - at));
      const ssize_t n = ::pread(fd_, scratch.data() + done, piece, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    out = {scratch.data(), count};
    return true;
  }

 private:
  // Two windows in turn: while a thread of its own writes the part of one
  // that the decoder handed over, the decoder fills the other, so that
  // decoding does not wait for the file.
  class Sink final : public EntrySink {
   public:
    Sink(InFile& kept, std::size_t window_bytes)
        : kept_(kept), windows_(new std::byte[2 * window_bytes]), window_bytes_(window_bytes) {
      try {
        writer_ = std::thread([this] { write_all(); });
      } catch (const std::system_error& e) {
        throw NoRoom(std::string("cannot start a thread: ") + e.what());
      }
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // What was handed over is written first.
    ~Sink() override {
      {
        const std::lock_guard lock(mutex_);
        quit_ = true;
      }
      work_.notify_one();
      writer_.join();
    }

    std::span<std::byte> window(std::size_t) override { return {windows_.get(), window_bytes_}; }

    // Waits until readers want these bytes, and for the writer to finish the
    // other window, then hands it these bytes.
    bool take(std::span<const std::byte> bytes) override {
      if (!kept_.wanted(handed_total_)) return false;
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return handed_.empty(); });
      if (error_ != 0 || kept_.stop_.load(std::memory_order_relaxed)) return false;
      handed_ = bytes;
      handed_total_ += bytes.size();
      lock.unlock();
      work_.notify_one();
      return true;
    }

    // The other window: its bytes were written before take() returned.
    std::byte* next_window(std::byte* filled) override {
      return filled == windows_.get() ? windows_.get() + window_bytes_ : windows_.get();
    }

    // Waits until everything handed over is in the file; the errno that
    // stopped a write, else 0.
    int flush() {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return handed_.empty(); });
      return error_;
    }

   private:
    void write_all() noexcept {
      std::unique_lock lock(mutex_);
      for (;;) {
        work_.wait(lock, [&] { return !handed_.empty() || quit_; });
        if (handed_.empty()) return;
        const std::span<const std::byte> bytes = handed_;
        lock.unlock();
        const int error = kept_.write_out(bytes);
        lock.lock();
        if (error_ == 0) error_ = error;
        handed_ = {};
        idle_.notify_one();
      }
    }

    InFile& kept_;
    const std::unique_ptr<std::byte[]> windows_;
    const std::size_t window_bytes_;
    std::uint64_t handed_total_ = 0;     // the decoder's alone
    std::mutex mutex_;
    std::condition_variable work_;       // for the writer: bytes handed over, or quit
    std::condition_variable idle_;       // for the decoder: handed_ is empty again
    std::span<const std::byte> handed_;  // under mutex_: being written
    int error_ = 0;                      // under mutex_
    bool quit_ = false;                  // under mutex_
    std::thread writer_;
  };

  // A reader wants the bytes up to `end`: the decoder may go on to AHEAD past it.
  void ask_for(std::uint64_t end) const {
    {
      const std::lock_guard lock(mutex_);
      if (end <= wanted_) return;
      wanted_ = end;
    }
    wanted_more_.notify_all();
  }

  // For the decoder, with `decoded` bytes handed over: waits until a reader
  // wants more of an entry held in part. False once it is to stop.
  bool wanted(std::uint64_t decoded) const {
    std::unique_lock lock(mutex_);
    if (in_part_) {
      wanted_more_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || decoded < wanted_ + AHEAD; });
    }
    return !stop_.load(std::memory_order_relaxed);
  }

  // Writes the next decoded bytes after those written, saying how far they
  // reach after each piece; the errno that stopped it, else 0.
  int write_out(std::span<const std::byte> bytes) noexcept {
    std::uint64_t end = written_.load(std::memory_order_relaxed);
    while (!bytes.empty()) {
      if (stop_.load(std::memory_order_relaxed)) return ECANCELED;
      const std::uint64_t at = end % room_;
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>({bytes.size(), WRITE_PIECE, room_ - at}));
      if (end + piece > first_held() + room_) {
        // What is about to be overwritten is no longer held, before it is.
        const std::unique_lock moving(ring_);
        first_held_.store(end + piece - room_, std::memory_order_release);
      }
      const ssize_t n = ::pwrite(fd_, bytes.data(), piece, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      end += static_cast<std::uint64_t>(n);
      written_.store(end, std::memory_order_release);
      // Through the lock, so that no reader is between its check and its wait.
      { const std::lock_guard lock(mutex_); }
      ready_.notify_all();
    }
    return 0;
  }

  // The worker's whole life: whatever stops the decode is kept as its failure,
  // once every byte decoded before it is in the file.
  void decode(const platform::ArchiveFile& file, const TableEntry& entry) noexcept {
    std::exception_ptr failure;
    try {
      Sink sink(*this, static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW, entry.real_size)));
      const bool taken = EntryReader(file, entry).read(sink);
      const int error = sink.flush();
      if (stop_.load(std::memory_order_relaxed)) return;
      if (!taken || error != 0) {
        throw NoRoom("the cache folder '" + folder_ + "' cannot hold the " + size_text(room_) +
                     " a read needs (" + std::strerror(error != 0 ? error : EIO) + ")");
      }
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    finished_ = true;
    ready_.notify_all();
  }

  // True once the first `end` bytes are written; false when the decode
  // stopped short of them.
  bool wait_for(std::uint64_t end) const {
    if (written_.load(std::memory_order_acquire) >= end) return true;
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return finished_ || written_.load(std::memory_order_acquire) >= end; });
    return written_.load(std::memory_order_acquire) >= end;
  }

  const std::uint64_t size_;
  const std::uint64_t room_;     // the file's size: bytes of the entry held at once
  const bool in_part_;           // the entry is larger than its room
  const std::string folder_;     // for messages
  const int fd_;
  std::atomic<std::uint64_t> written_{0};     // bytes of the entry decoded into the file, from its start
  std::atomic<std::uint64_t> first_held_{0};  // moved under ring_ held alone
  std::atomic<bool> stop_{false};
  mutable std::shared_mutex ring_;            // held by readers while they copy bytes out
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;        // for readers: more written, or finished
  mutable std::condition_variable wanted_more_;  // for the decoder: wanted_ grew, or stop
  mutable std::uint64_t wanted_ = 0;  // under mutex_: the furthest end a reader asked for
  bool finished_ = false;        // under mutex_
  std::exception_ptr failure_;   // under mutex_
  std::thread worker_;
};

}  // namespace

DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry, const CacheFolder& folder,
                        std::uint64_t room) {
  if (entry.real_size <= IN_MEMORY_LIMIT) return std::make_shared<InMemory>(make_entry_view(file, entry));
  EntryReader checked(file, entry);  // the region, before a thread and a file are spent on it
  return std::make_shared<InFile>(file, entry, folder, room);
}

}  // namespace quarvel::mount
