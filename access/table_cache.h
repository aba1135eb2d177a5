// The decoded tables of the archives this process has open, shared by every
// handle on the same version of the same file: workers opening an archive that
// another handle holds, or opening it at the same time, cost one decode. A
// table is freed with the last handle using it. Trusts the file's stamp
// (identity, size, times of last write and change) to tell one version from
// another.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "archive/file_table.h"
#include "access/listed_names.h"
#include "platform/archive_file.h"

namespace quarvel {

// One version of an archive's table, read from the file at `path` while it
// had `stamp`.
struct OpenedTable {
  std::string path;
  platform::FileStamp stamp;
  FileTable table;
  ListedNames listed;  // of `table`
};

// The table of path's version `stamp`: the one a live handle already uses,
// else what `decode` makes, which is then shared. A caller asking for a
// version that another is decoding waits for that decode. Null when decode
// returns null; what decode throws passes through.
std::shared_ptr<const OpenedTable> shared_table(const std::string& path, const platform::FileStamp& stamp,
                                                const std::function<std::unique_ptr<OpenedTable>()>& decode);

}  // namespace quarvel
