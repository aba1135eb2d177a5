// Small helpers shared by the archive tests: byte-vector literals, inputs that
// end at an inaccessible page, running the LZHUF decoder the way the opening
// code does, and temporary archive files that remove themselves (through the
// standard library, so the same tests run in the Windows builds). Trusts the
// fixture writer for everything it builds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <span>
#include <stdexcept>
#include <vector>

#include "archive/chunk_walk.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/scratch_folder.h"

namespace quarvel {

inline void PrintTo(ScrambleVariant v, std::ostream* os) {
  *os << variant_name(v);
}

}  // namespace quarvel

namespace quarvel::test {

using fixture::Bytes;

// Case structs print as their name in test output; pulled into each test file's
// unnamed namespace with `using test::PrintTo;` so argument lookup finds it.
template <class Case>
  requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline Bytes bytes(std::initializer_list<unsigned> values) {
  Bytes out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A copy of some bytes that ends right before an inaccessible page, so reading
// one byte past the end crashes the test even without a sanitizer. One
// implementation per system (guarded_bytes_posix.cpp, guarded_bytes_win32.cpp).
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& content);
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes();

  std::span<const std::byte> span() const noexcept { return data_; }
  // The same bytes to write to: a write past their end crashes too.
  std::span<std::byte> writable() noexcept { return data_; }

 private:
  std::byte* base_ = nullptr;
  std::size_t size_ = 0;
  std::span<std::byte> data_;
};

// Decodes like the opening code: a fresh BitStack over `stream`, empty output.
inline Bytes lzhuf_decode(const Bytes& stream, std::uint32_t unpacked_size) {
  const GuardedBytes guarded(stream);
  BitStack bits(guarded.span());
  Bytes out;
  bits.decode(unpacked_size, out);
  return out;
}

// The fault a callable raises, or nothing when it returns normally.
template <class F>
std::optional<Fault> fault_of(F&& f) {
  try {
    f();
  } catch (const FormatError& e) {
    return e.fault();
  }
  return std::nullopt;
}

// Test name of a case struct with a `name` member.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// One archive file in a scratch folder of its own, removed with the folder;
// the stem names the file. Without content the file is never written.
class TempFile {
 public:
  explicit TempFile(const std::string& stem) : path_((folder_.path() / (stem + ".db")).string()) {}
  TempFile(const Bytes& content, const std::string& stem) : path_(folder_.put(stem + ".db", content)) {}

  const std::string& path() const noexcept { return path_; }

 private:
  ScratchFolder folder_;
  std::string path_;
};

// An archive held in memory, for the format's reading without a file.
class MemoryArchive final : public ArchiveBytes {
 public:
  explicit MemoryArchive(const Bytes& bytes) noexcept : bytes_(bytes) {}
  std::uint64_t size() const noexcept override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  const Bytes& bytes_;
};

}  // namespace quarvel::test
