// Writable memory of exactly the size asked for, for one entry's bytes: the
// one allocation whose size an archive decides. A Windows and a POSIX
// implementation (owned_bytes_win32.cpp, owned_bytes_posix.cpp).
#pragma once
#include <cstddef>
#include <utility>

namespace quarvel::platform {

// Freed on destruction. Throws std::bad_alloc when it cannot be had. Where
// fresh pages are dear to fault in one by one, large blocks come already
// populated.
class OwnedBytes {
 public:
  OwnedBytes() noexcept = default;
  explicit OwnedBytes(std::size_t size);
  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { reset(); }

  std::byte* data() const noexcept { return data_; }
  void reset() noexcept;

 private:
  std::byte* data_ = nullptr;
  std::size_t length_ = 0;  // of a mapping; 0 for a block from the heap
};

}  // namespace quarvel::platform
