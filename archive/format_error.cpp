// Fixed texts of every FormatError; the first group is the archive format's own.
#include "archive/format_error.h"

namespace quarvel {

// Returns string literals, which live for the whole program, so FormatError::what() can hand them
// out without allocating and stay noexcept.
const char* fault_text(Fault fault) noexcept {
  switch (fault) {
    case Fault::flag_field: return "error reading flag field";
    case Fault::offset_field: return "error reading offset field";
    case Fault::seek: return "seek error!";
    case Fault::too_many_seeks: return "to many seekg!";
    case Fault::unpacked_index: return "error reading unpacked index";
    // The 260 is written into the text rather than taken from MAX_ENTRY_LENGTH, so changing that
    // constant leaves this wording unchanged.
    case Fault::entry_length: return "entry length exceeds 260";
    case Fault::bad_index: return "bad index";
    case Fault::bitstack: return "bitstack out of range";
    case Fault::no_such_file: return "No such file in database!";
    case Fault::cannot_open_file: return "Can't open file!";
    // Cases the format leaves open; our own wording.
    case Fault::table_chunk_too_short: return "table chunk too short";
    case Fault::table_chunk_too_large: return "table chunk too large";
    case Fault::table_too_large: return "table too large for its chunk";
    // A record's fixed fields take 16 bytes (MAX_ENTRY_LENGTH minus MAX_NAME_LENGTH), so a shorter
    // length cannot hold them.
    case Fault::entry_too_short: return "entry length below 16";
    case Fault::cannot_map_region: return "entry region cannot be mapped";
    case Fault::bad_compressed_data: return "compressed entry is corrupt";
  }
  // Every enumerator has its own case, so only a value cast from an out-of-range integer gets
  // here.
  return "unknown fault";
}

}  // namespace quarvel
