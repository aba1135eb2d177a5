// Opening and listing the archive (opened_listing.h).
#include "tools/host/opened_listing.h"

#include "tools/common/name_text.h"
#include "tools/host/host_system.h"

namespace quarvel::tools {

using namespace quarvel::host;

// Returns nullopt on success, with the entries filled in and the list handle kept in
// archive.handle. Otherwise it prints one line and returns status 2.
std::optional<int> load_listing(const Context& c, OpenedListing& archive) {
  const std::string& path = c.options.archive;
  if (!archive.opened) {
    c.io.err << PROGRAM << "cannot open " << quoted_name(path) << ": " << archive.file.reason() << "\n";
    return EXIT_UNUSABLE;
  }
  // The path given to the plug-in must fit within one byte less than NAME_FIELD_SIZE.
  archive.plugin_path = path_for_plugin(archive.file, path, NAME_FIELD_SIZE - 1);
  const OpenedArchive& handle = archive.handle.emplace(c.plugin, archive.plugin_path, PK_OM_LIST);
  if (!handle) {
    c.io.err << PROGRAM << quoted_name(path) << " is not a db archive\n";
    return EXIT_UNUSABLE;
  }
  const int rc = read_listing(c.plugin, handle.get(), archive.entries);
  if (rc != 0) {
    c.io.err << PROGRAM << "cannot list " << quoted_name(path) << ": " << describe_result(rc) << "\n";
    return EXIT_UNUSABLE;
  }
  return std::nullopt;
}

// Checks the open file first: if it changed, nothing else matters. Only when the path cannot be
// confirmed by a look is it opened again, and its stamp compared with the stamp of the file held.
bool OpenedListing::still_listed() const {
  if (!file.unchanged()) return false;
  if (file.still_at(plugin_path)) return true;
  // Where one look at the path cannot tell (Windows), the path opened anew.
  platform::ArchiveFile again;
  return again.open(plugin_path) && again.stamp() == file.stamp();
}

}  // namespace quarvel::tools
