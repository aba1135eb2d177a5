// Fuzz target for the entry view: arbitrary entry bytes, sizes and offsets.
// Input: u8 mode, u32le offset, u32le compressed size, u32le real size, then
// the archive file's bytes. Mode bit 0 set fits offset and size to the file
// (most of them then lie inside it); clear takes them as they are. A view
// presents exactly real-size readable bytes, a stored one the file's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "archive/byte_reader.h"
#include "access/entry_view.h"
#include "archive/format_error.h"
#include "fuzz/scratch.h"

namespace {

constexpr std::size_t HEADER_SIZE = 13;

// Where the touched bytes go, so that the reads are not optimised away.
volatile unsigned touched_sum;

std::uint32_t u32le(const std::uint8_t* p) {
  return quarvel::load_u32le(std::span<const std::byte, 4>(reinterpret_cast<const std::byte*>(p), 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER_SIZE) return 0;
  const std::uint8_t mode = data[0];
  std::uint32_t offset = u32le(data + 1);
  std::uint32_t compressed_size = u32le(data + 5);
  const std::uint32_t real_size = u32le(data + 9);
  const std::span<const std::uint8_t> file(data + HEADER_SIZE, size - HEADER_SIZE);
  if (mode & 1) {
    // One byte of slack on each so that regions just past the end are tried too.
    const auto file_size = static_cast<std::uint32_t>(file.size());
    offset %= file_size + 2;
    compressed_size %= (offset <= file_size ? file_size - offset : 0) + 2;
  }

  static std::string path;
  path = quarvel::fuzz::write_scratch("entry.db", file);
  quarvel::TableEntry entry;
  entry.offset = offset;
  entry.compressed_size = compressed_size;
  entry.real_size = (mode & 2) ? compressed_size : real_size;
  entry.compressed = entry.real_size != entry.compressed_size;

  try {
    quarvel::platform::ArchiveFile archive;
    if (!archive.open(path)) std::abort();
    quarvel::EntryView view = quarvel::make_entry_view(archive, entry);
    const auto bytes = view.bytes();
    if (bytes.size() != entry.real_size) std::abort();
    if (!entry.compressed && !bytes.empty() &&
        std::memcmp(bytes.data(), file.data() + offset, bytes.size()) != 0)
      std::abort();
    // Touch every byte: a view over bytes that are not there must fail here.
    unsigned sum = 0;
    for (const std::byte b : bytes) sum += std::to_integer<unsigned>(b);
    touched_sum = sum;
    view.release();
    if (!view.bytes().empty()) std::abort();
  } catch (const quarvel::FormatError& e) {
    switch (e.fault()) {
      case quarvel::Fault::cannot_map_region:
      case quarvel::Fault::bad_compressed_data: return 0;
      default: std::abort();
    }
  }
  return 0;
}
