// The temporary file is made with O_TMPFILE, so it has no name from the start
// and goes when its descriptor is closed, whatever ends the program; where the
// folder cannot hold one, a memfd does the same job in memory. The decoding
// thread hands each window it fills to a writing thread of its own, which
// writes the file in order and publishes how far it has got; readers wait on
// that, never on the whole entry.
#include "tools/mount/decoded_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "access/entry_reader.h"
#include "access/entry_view.h"

namespace quarvel::mount {
namespace {

// Each of the two windows a large entry is decoded through: together what
// one of read_entry's costs.
constexpr std::size_t WINDOW = std::size_t{2} << 20;
static_assert(WINDOW >= LZO1X_MIN_WINDOW);

// The temporary file is written this much at a time: the kernel gives a write
// into new pages of a file folios as large as the write, and on a machine
// short of free large blocks a 4 MiB write cost several times what the same
// bytes cost in 128 KiB pieces, which also tell readers sooner.
constexpr std::size_t WRITE_PIECE = std::size_t{128} << 10;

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

int temporary_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int fallback = ::memfd_create("quarvel-mount", MFD_CLOEXEC);
  if (fallback < 0) throw NoRoom(std::string("cannot make a temporary file: ") + std::strerror(errno));
  return fallback;
}

class InFile final : public Decoded {
 public:
  InFile(const platform::ArchiveFile& file, const TableEntry& entry)
      : fd_(temporary_file()), size_(entry.real_size) {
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
    stop_.store(true, std::memory_order_relaxed);
    worker_.join();
    ::close(fd_);
  }

  std::uint64_t size() const noexcept override { return size_; }

  std::exception_ptr failure() const override {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  int file_holding(std::uint64_t offset, std::size_t count) const override {
    return wait_for(offset + count) ? fd_ : -1;
  }

  bool read(std::uint64_t offset, std::size_t count, std::vector<std::byte>& scratch,
            std::span<const std::byte>& out) const override {
    if (!wait_for(offset + count)) return false;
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

    // Waits for the writer to finish the other window, then hands it these bytes.
    bool take(std::span<const std::byte> bytes) override {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return handed_.empty(); });
      if (error_ != 0 || kept_.stop_.load(std::memory_order_relaxed)) return false;
      handed_ = bytes;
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
    std::mutex mutex_;
    std::condition_variable work_;       // for the writer: bytes handed over, or quit
    std::condition_variable idle_;       // for the decoder: handed_ is empty again
    std::span<const std::byte> handed_;  // under mutex_: being written
    int error_ = 0;                      // under mutex_
    bool quit_ = false;                  // under mutex_
    std::thread writer_;
  };

  // Writes the next decoded bytes at the file's end, saying how far they
  // reach after each piece; the errno that stopped it, else 0.
  int write_out(std::span<const std::byte> bytes) noexcept {
    while (!bytes.empty()) {
      if (stop_.load(std::memory_order_relaxed)) return ECANCELED;
      const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), WRITE_PIECE));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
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
      if (const int error = sink.flush(); !taken || error != 0)
        throw NoRoom(std::string("cannot write a temporary file: ") + std::strerror(error));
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

  const int fd_;
  const std::uint64_t size_;
  std::atomic<std::uint64_t> written_{0};  // bytes of the entry in the file, from its start
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  bool finished_ = false;        // under mutex_
  std::exception_ptr failure_;   // under mutex_
  std::thread worker_;
};

}  // namespace

DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry) {
  if (entry.real_size <= IN_MEMORY_LIMIT) return std::make_shared<InMemory>(make_entry_view(file, entry));
  EntryReader checked(file, entry);  // the region, before a thread and a file are spent on it
  return std::make_shared<InFile>(file, entry);
}

}  // namespace quarvel::mount
