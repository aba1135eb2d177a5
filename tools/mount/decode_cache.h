// Decoded compressed entries, shared by everyone reading them: each entry is
// decoded once however many readers ask at the same time (an entry may go on
// decoding after it is handed out; a failure it meets is treated as one the
// decode threw, from the next get() on), and the most recently used decodes
// are kept up to a byte budget that counts what each may come to hold (in
// memory or in a file), the least recently used leaving first. A decode that
// has let go of the bytes a reader asks for is not handed out for them: that
// reader gets another decode of the entry, and both stay while they fit.
// The decode made last stays even when it alone is over the budget (the
// program keeps every decode within it); a decode still held by a reader
// stays alive outside the budget until that reader lets it go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarvel::mount {

// One entry's real bytes, however they are held.
class Decoded {
 public:
  virtual ~Decoded() = default;
  // The most that holding it costs, in bytes of memory or disk.
  virtual std::uint64_t cost() const noexcept = 0;
  // The bytes before this offset are no longer held: reading them takes
  // another decode. Only ever grows.
  virtual std::uint64_t first_held() const noexcept { return 0; }
  // count bytes from offset (both inside the entry) in out, which points into
  // the held bytes or into scratch. False when they cannot be read back:
  // failure() says why, or, when it is null, they were let go (first_held()).
  virtual bool read(std::uint64_t offset, std::size_t count, std::vector<std::byte>& scratch,
                    std::span<const std::byte>& out) const = 0;
  // For bytes held in a file: once count bytes from offset are there, the
  // file that holds them at that offset, open while this lives, so that a
  // caller can move them on without copying them through its memory. -1 when
  // they are held in memory or will never come: read() then says which.
  virtual int file_holding(std::uint64_t /*offset*/, std::size_t /*count*/) const { return -1; }
  // Why bytes that were still being decoded when this was handed out will
  // never come (read() then fails); null while nothing failed.
  virtual std::exception_ptr failure() const { return nullptr; }
};

// A decode that failed for want of memory or disk, not for the entry's sake:
// not kept, so a later reader tries again.
class NoRoom : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using DecodedPtr = std::shared_ptr<const Decoded>;

class DecodeCache {
 public:
  // decode(key) gives the bytes of an entry or throws; a throw is kept and
  // rethrown to every later reader of that key (damage does not heal).
  DecodeCache(std::uint64_t budget, std::function<DecodedPtr(std::uint32_t key)> decode);

  // A decode of key that still holds the bytes from `offset` on: one kept or
  // still alive, the nearest to offset, else a new one.
  DecodedPtr get(std::uint32_t key, std::uint64_t offset = 0);

  struct Statistics {
    std::uint64_t decodes = 0;  // decode calls that returned an entry
    std::uint64_t kept = 0;     // bytes of the entries kept now
  };
  Statistics statistics();

 private:
  using Recent = std::list<std::pair<std::uint32_t, DecodedPtr>>;

  struct Slot {
    std::shared_future<DecodedPtr> pending;          // a decode being started
    std::exception_ptr failure;                      // how the decode failed, for good
    std::vector<std::weak_ptr<const Decoded>> live;  // every decode anyone still holds
  };

  // Forgets a decode that failed after it was handed out, keeping the
  // failure for the entry as if the decode had thrown it, and rethrows it.
  [[noreturn]] void failed(Slot& slot, const DecodedPtr& decoded, std::exception_ptr failure,
                           std::vector<DecodedPtr>& dropped);

  // Puts a fresh decode at the front of recent_ and moves what no longer fits
  // the budget into `dropped`, to be freed after the lock is let go.
  void keep(std::uint32_t key, const DecodedPtr& decoded, std::vector<DecodedPtr>& dropped);
  // Takes a decode out of recent_, into `dropped`, when it is there.
  void let_go(const Decoded* decoded, std::vector<DecodedPtr>& dropped);

  const std::uint64_t budget_;
  const std::function<DecodedPtr(std::uint32_t)> decode_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Slot> slots_;  // never erased: references stay valid
  Recent recent_;                                          // kept, most recently used first
  std::unordered_map<const Decoded*, Recent::iterator> kept_;  // each kept decode's place in recent_
  std::uint64_t used_ = 0;
  std::uint64_t decodes_ = 0;
};

}  // namespace quarvel::mount
