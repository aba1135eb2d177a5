// The one error type of archive reading. Each fault has a fixed text, the
// archive format's own wording (misspellings included); the plug-in maps faults
// to host result codes and never lets the error itself leave an export.
#pragma once
#include <exception>

namespace quarvel {

enum class Fault {
  // Opening: chunk walk and table chunk.
  flag_field,
  offset_field,
  seek,
  too_many_seeks,
  unpacked_index,
  table_chunk_too_short,
  table_chunk_too_large,
  table_too_large,
  // Table records.
  entry_length,
  entry_too_short,
  bad_index,
  // LZHUF stream.
  bitstack,
  // Entry data.
  no_such_file,
  cannot_open_file,
  cannot_map_region,
  bad_compressed_data,
};

const char* fault_text(Fault fault) noexcept;

class FormatError : public std::exception {
 public:
  explicit FormatError(Fault fault) noexcept : fault_(fault) {}
  Fault fault() const noexcept { return fault_; }
  const char* what() const noexcept override { return fault_text(fault_); }

 private:
  Fault fault_;
};

}  // namespace quarvel
