// Little-endian reader over a byte span: the one place where raw positions are
// touched. Every read checks its bytes first and throws FormatError(overrun).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/format_error.h"

namespace quarvel {

// Reads little-endian integers and byte runs forward from the start of a span. Each read checks
// its length with need() before touching memory and throws the fault given at construction,
// leaving the position unchanged on failure.
class ByteReader {
 public:
  ByteReader(std::span<const std::byte> bytes, Fault overrun) noexcept
      : bytes_(bytes), overrun_(overrun) {}

  bool at_end() const noexcept { return pos_ == bytes_.size(); }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }

  void need(std::size_t n) const {
    if (n > remaining()) throw FormatError(overrun_);
  }

  std::uint16_t u16le() {
    need(2);
    const auto* p = bytes_.data() + pos_;
    pos_ += 2;
    // Each byte is widened to 32 bits before shifting, so bytes 0x34, 0x12 give 0x1234, with no
    // sign extension.
    return static_cast<std::uint16_t>(byte(p[0]) | byte(p[1]) << 8);
  }

  std::uint32_t u32le() {
    need(4);
    const auto* p = bytes_.data() + pos_;
    pos_ += 4;
    return byte(p[0]) | byte(p[1]) << 8 | byte(p[2]) << 16 | byte(p[3]) << 24;
  }

  // The returned span views the reader's own bytes, so it is valid only while they are.
  std::span<const std::byte> bytes(std::size_t n) {
    need(n);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  static std::uint32_t byte(std::byte b) noexcept { return std::to_integer<std::uint32_t>(b); }

  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
  Fault overrun_;
};

inline std::uint32_t load_u32le(std::span<const std::byte, 4> b) noexcept {
  return std::to_integer<std::uint32_t>(b[0]) | std::to_integer<std::uint32_t>(b[1]) << 8 |
         std::to_integer<std::uint32_t>(b[2]) << 16 | std::to_integer<std::uint32_t>(b[3]) << 24;
}

}  // namespace quarvel
