// The table of an archive file that is open: the chunk walk over its bytes,
// each variant tried in the trial order, the first table that reads shared
// with every other handle on the same version of the file.
#pragma once
#include <memory>
#include <string>

#include "access/table_cache.h"
#include "platform/archive_file.h"

namespace quarvel {

// The table of `file`, opened at `path`, as the first variant in TRIAL_ORDER
// that reads it: the one a live handle on this version already has, else read
// now. Null when no variant reads it (a variant that exhausts memory counts
// as one that does not).
std::shared_ptr<const OpenedTable> shared_archive_table(const std::string& path, const platform::ArchiveFile& file);

}  // namespace quarvel
