// Entry bytes from an open archive file. A compressed entry's stream is read
// into a buffer of fixed size, refilled as the decoder uses it up, and what it
// decodes to passes through a window of fixed size, so a valid entry of
// gigabytes costs those two buffers and nothing more.
#include "access/entry_reader.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "archive/entry_region.h"
#include "archive/format_error.h"
#include "platform/owned_bytes.h"

namespace quarvel {
namespace {

// The compressed stream is read this much at a time: large enough that the
// decoder's refills (a move of a few bytes and one read) cost nothing.
constexpr std::size_t INPUT_BUFFER = std::size_t{512} << 10;
static_assert(INPUT_BUFFER >= LZO1X_MIN_INPUT);

std::atomic<void (*)()> read_hook{nullptr};

// The entry's region, read in order from the file.
class RegionSource final : public EncodedSource {
 public:
  RegionSource(const platform::ArchiveFile& file, const TableEntry& entry) noexcept
      : file_(file), at_(entry.offset) {}

  std::size_t read(std::span<std::byte> out) override {
    if (!file_.read_at(at_, out)) return 0;
    at_ += out.size();
    return out.size();
  }

 private:
  const platform::ArchiveFile& file_;
  std::uint64_t at_;
};

// The sink's own window where it offers one large enough for the reader's
// work, else one of the reader's of the size the entry wants.
class Window {
 public:
  Window(EntrySink& sink, const TableEntry& entry) : span_(sink.window(window_size(entry))) {
    const std::size_t least = entry.compressed ? std::min<std::size_t>(LZO1X_MIN_WINDOW, entry.real_size) : 1;
    if (span_.empty() || span_.size() < least) {
      own_ = platform::OwnedBytes(window_size(entry));
      span_ = {own_.data(), window_size(entry)};
    }
  }
  std::span<std::byte> span() const noexcept { return span_; }

 private:
  std::span<std::byte> span_;
  platform::OwnedBytes own_;
};

}  // namespace

EntrySink::Copy EntrySink::copy(const platform::ArchiveFile&, std::uint64_t, std::uint64_t) {
  return Copy::not_offered;
}

std::span<std::byte> EntrySink::window(std::size_t) { return {}; }

EntryReader::EntryReader(const platform::ArchiveFile& archive, const TableEntry& entry)
    : archive_(archive), entry_(entry) {
  check_entry(entry, archive.stamp().size);
}

bool EntryReader::read(EntrySink& sink) {
  bool taken = false;
  if (!entry_.compressed) {
    switch (sink.copy(archive_, entry_.offset, entry_.real_size)) {
      case EntrySink::Copy::done: taken = true; break;
      case EntrySink::Copy::failed: return false;
      case EntrySink::Copy::not_offered: taken = read_stored(sink, Window(sink, entry_).span()); break;
    }
  } else {
    taken = decode(sink, Window(sink, entry_).span());
  }
  if (taken) confirm_unchanged();
  return taken;
}

void EntryReader::read_stored(std::uint64_t offset, std::span<std::byte> out) {
  read_region(offset, out);
  confirm_unchanged();
}

void EntryReader::read_region(std::uint64_t offset, std::span<std::byte> out) const {
  if (!archive_.read_at(std::uint64_t{entry_.offset} + offset, out)) throw FormatError(Fault::cannot_map_region);
}

bool EntryReader::read_stored(EntrySink& sink, std::span<std::byte> window) {
  for (std::uint64_t done = 0; done < entry_.real_size;) {
    const std::span<std::byte> piece =
        window.first(static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry_.real_size - done)));
    read_region(done, piece);
    if (!sink.take(piece)) return false;
    done += piece.size();
  }
  return true;
}

bool EntryReader::decode(EntrySink& sink, std::span<std::byte> window) {
  // compressed_size is 32 bits, so the smaller of it and the buffer fits a size_t.
  std::vector<std::byte> input(std::min<std::size_t>(entry_.compressed_size, INPUT_BUFFER));
  RegionSource source(archive_, entry_);
  switch (lzo1x_decode(source, entry_.compressed_size, input, entry_.real_size, window, sink)) {
    case DecodeStatus::ok: return true;
    case DecodeStatus::sink_failed: return false;
    case DecodeStatus::source_failed: throw FormatError(Fault::cannot_map_region);
    case DecodeStatus::bad_data: break;
  }
  throw FormatError(Fault::bad_compressed_data);
}

void EntryReader::confirm_unchanged() const {
  if (void (*const hook)() = read_hook.load()) hook();
  if (!archive_.unchanged()) throw FormatError(Fault::cannot_open_file);
}

void set_read_hook(void (*hook)()) noexcept { read_hook.store(hook); }

}  // namespace quarvel
