// Header records as this build's host reads them: the name in its listed form,
// the time and attributes, all by names/host_convention.h; this file only
// fills the record.
#include "plugin/header_record.h"

#include <cstring>

#include "archive/file_table.h"
#include "names/host_convention.h"

namespace quarvel::plugin {

// The mapped name is no longer than the stored one (or "_"), plus a folder's
// marker, and must leave the field's last byte for the NUL.
static_assert(MAX_NAME_LENGTH + 1 < host::NAME_FIELD_SIZE, "a listed name may not fill the host's name field");

void describe_entry(std::string_view name, std::string_view listed, tHeaderData& header) {
  std::memcpy(header.FileName, listed.data(), listed.size());
  header.FileTime = host_convention::FILE_TIME;
  header.FileAttr = host_convention::is_stored_folder(name) ? host_convention::ATTR_FOLDER : host_convention::ATTR_FILE;
}

}  // namespace quarvel::plugin
